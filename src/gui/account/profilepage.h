#pragma once

#include <QString>
#include <QWidget>

#include "base/account/appearanceclient.h"

class AccountSession;
class QFrame;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;
class SkinPreview3D;

// The account page: rename, skin and model uploads, and a preview of what the
// auth server holds for the signed-in account. A view of the session: it shows the account
// taken at construction (or when the keyring has answered) and follows the session's signals.
class ProfilePage : public QWidget
{
    Q_OBJECT

public:
    explicit ProfilePage(AccountSession *session, QWidget *parent = nullptr);
    // Its requests through `network`, which must outlive it.
    ProfilePage(AccountSession *session, QNetworkAccessManager *network, QWidget *parent = nullptr);

protected:
    // The file the user picks for an upload; empty when the dialog was cancelled.
    virtual QString chooseFile(const QString &title, const QString &filter);
    // Asks whether to delete the account `name` and for its password; empty when the user
    // declined.
    virtual QString confirmDeletion(const QString &name);

private slots:
    void onUploadSkin();
    void onUploadModel();
    void onRenameClicked();
    void refreshAppearance();

private:
    QFrame *buildAccountCard();
    QFrame *buildAppearanceCard();
    QFrame *buildSecurityCard();
    void onChangePasswordClicked();
    void onDeleteClicked();
    void connectSession();
    void takeSession();
    void upload(AppearanceClient::Kind kind);
    void onFetched(AppearanceClient::Kind kind,
        const QString &uuid,
        AppearanceClient::Outcome outcome,
        const QByteArray &body,
        const QString &error);
    void onUploaded(
        AppearanceClient::Kind kind, AppearanceClient::Upload result, const QString &error);
    void onLoggedIn(const QString &uuid);
    void onLoggedOut();
    void onRejected();

    AccountSession *m_session = nullptr;
    AppearanceClient *m_appearance = nullptr;
    SkinPreview3D *m_preview = nullptr; // null where the display has no usable OpenGL
    QLineEdit *m_username = nullptr;
    QPushButton *m_renameButton = nullptr;
    QLabel *m_renameStatus = nullptr;
    QLabel *m_uuidLabel = nullptr;
    QLabel *m_skinStatus = nullptr;
    QLabel *m_modelStatus = nullptr;
    QLabel *m_fetchError = nullptr;
    QPushButton *m_skinButton = nullptr;
    QPushButton *m_modelButton = nullptr;
    QLineEdit *m_currentPassword = nullptr;
    QLineEdit *m_newPassword = nullptr;
    QLineEdit *m_repeatPassword = nullptr;
    QPushButton *m_passwordButton = nullptr;
    QLabel *m_passwordStatus = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QLabel *m_deleteStatus = nullptr;
    // The account the page shows; empty once it ended.
    QString m_uuid;
    // The account whose appearance the preview holds, so switching accounts never
    // leaves the previous account's look on screen.
    QString m_previewUuid;
};

#pragma once

#include <QString>
#include <QWidget>

class AuthClient;
class QFrame;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;
class SkinPreview3D;

// The account page: rename, skin and model uploads, and a preview of what the
// auth server holds for the signed-in account. It reads the stored session once,
// at construction (or when the keyring has answered), and follows the auth
// client's signals from then on.
class ProfilePage : public QWidget
{
    Q_OBJECT

public:
    explicit ProfilePage(AuthClient *auth, QWidget *parent = nullptr);

protected:
    // The file the user picks for an upload; empty when the dialog was cancelled.
    virtual QString chooseFile(const QString &title, const QString &filter);

private slots:
    void onUploadSkin();
    void onUploadModel();
    void onRenameClicked();
    void refreshAppearance();

private:
    QFrame *buildAccountCard();
    QFrame *buildAppearanceCard();
    // Follows the stored session and the auth client's answers.
    void connectSession();
    void takeStoredSession();
    void uploadFile(const QString &path, const char *endpoint, const char *contentType, bool skin);
    void onLoginSucceeded(const QString &username, const QString &uuid, const QString &token);
    void onLoggedOut();
    void onValidationResult(bool valid);

    AuthClient *m_auth = nullptr;
    QNetworkAccessManager *m_network = nullptr;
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
    QString m_uuid;
    QString m_token;
    // The account whose appearance the preview holds, so switching accounts never
    // leaves the previous account's look on screen.
    QString m_previewUuid;
    // Bumped by every refresh and every session change; a fetch answer from an
    // older round would show an outdated or another account's appearance.
    quint64 m_fetchRound = 0;
};

#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextBrowser;
class QTimer;
class QToolButton;

class AuthClient;
class BannerWidget;
class ProfilePage;
class UpdateManager;
class VersionManager;
struct LaunchProfile;

// The launcher's only window. The frame lives in mainwindow.cpp; the pages and
// handlers are defined next to the subsystems that own them.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The one way in and out of the busy state.
    void setBusy(bool busy, const QString &text);
    void appendConsole(const QString &line);
    void syncNavButtons(QWidget *current);
    void showProfilesPage();

    // Play flow (app/playflow.cpp).
    void populateProfiles();
    QString selectedVersionId() const;
    QList<QString> profileJvmArgs() const;
    QList<QString> authLaunchArgs() const;

    // Account controls (account/accountcontrols.cpp).
    void updateAuthUi();

    // News pages (pages/newspages.cpp).
    void populateNews();
    void showNewsItem(int index);

    // Profiles pages (profiles/profilepages.cpp).
    void showProfileEditor(const LaunchProfile *profile);

    // Update flow (update/updateflow.cpp): what ends the application once an
    // update is staged; QCoreApplication::quit() unless set.
    void setQuitAction(std::function<void()> quit);

private slots:
    void onPlayClicked();
    void onLoginClicked();
    void onRegisterClicked();
    void onLogoutClicked();

private:
    void buildUi();
    void buildSidebar();
    void buildProfilePage();
    void buildNewsPages();
    void buildProfilePages();
    void buildSettingsPage();
    void flushConsole();

    // Handlers of the services' signals; each is reached from a function object
    // the constructor connects, with the window as context.
    void onSelectionChanged(int index);
    void onManifestReady(bool fromCache);
    void onManifestFailed(const QString &error);
    void onDownloadProgress(qint64 received, qint64 total);
    void onInstallFinished(const QString &versionId);
    void onInstallFailed(const QString &error);
    void onGameExited(int exitCode);
    void onRuntimeInstalled();

    void onLoginSucceeded(const QString &username, const QString &uuid, const QString &token);
    void onLoginFailed(const QString &error);
    void onValidationResult(bool valid);
    void onLoggedOut();

    void onUpdateAvailable(const QString &newVersion);
    void onUpdateProgress(qint64 received, qint64 total);
    void onUpdateReady(const QString &newVersion);
    void onUpdateFailed(const QString &error);
    void onUpdateDeferred(const QString &newVersion);

    VersionManager *m_versions = nullptr;
    UpdateManager *m_updater = nullptr;
    AuthClient *m_auth = nullptr;

    QComboBox *m_versionSelector = nullptr;
    QPushButton *m_playButton = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;

    QWidget *m_sidebar = nullptr;
    QToolButton *m_newsButton = nullptr;
    QToolButton *m_profilesButton = nullptr;
    QToolButton *m_profileButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QPushButton *m_consoleButton = nullptr;

    QLineEdit *m_usernameEdit = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QPushButton *m_loginButton = nullptr;
    QPushButton *m_registerButton = nullptr;
    QLabel *m_accountLabel = nullptr;
    QPushButton *m_logoutButton = nullptr;

    QPlainTextEdit *m_console = nullptr;
    // Lines waiting for the next console flush, at most as many as the pane keeps.
    QList<QString> m_consolePending;
    QTimer *m_consoleFlush = nullptr;
    QStackedWidget *m_pages = nullptr;

    // News pages.
    QListWidget *m_newsList = nullptr;
    QLabel *m_newsTitle = nullptr;
    QLabel *m_newsDate = nullptr;
    QTextBrowser *m_newsBody = nullptr;

    // Profiles pages.
    QListWidget *m_profileList = nullptr;
    QLabel *m_profileHelp = nullptr;
    QLineEdit *m_editName = nullptr;
    QComboBox *m_editVersion = nullptr;
    QSpinBox *m_editXms = nullptr;
    QSpinBox *m_editXmx = nullptr;
    QLineEdit *m_editExtraArgs = nullptr;
    QLabel *m_editError = nullptr;
    QString m_editingName;

    // Settings page.
    QWidget *m_settingsPage = nullptr;
    QLineEdit *m_manifestUrlEdit = nullptr;
    QLineEdit *m_serverUrlEdit = nullptr;
    QLineEdit *m_javaPathEdit = nullptr;
    QLineEdit *m_gameDirEdit = nullptr;

    ProfilePage *m_profilePage = nullptr;

    // Set while populateProfiles() refills the selector, so the refill does not
    // reach the stored active entry.
    bool m_refilling = false;
    // Set while a runtime or version download runs; the play flow refuses to
    // start a second one meanwhile.
    bool m_busy = false;
    // Set from the start of a runtime or version download until it ends. The busy
    // state alone is not enough: the account controls end it on login and logout.
    bool m_downloading = false;
    std::function<void()> m_quitAction;
};

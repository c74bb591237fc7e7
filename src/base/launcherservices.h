#pragma once

#include <QObject>

class AccountSession;
class AuthClient;
class GameLauncher;
class InstallVerifier;
class QNetworkAccessManager;
class RuntimeManager;
class ManifestStore;
class UpdateManager;
class VersionInstaller;

// What the launcher does, apart from any window: the manifest, the versions' jars, the games,
// the private runtime, the launcher's own update and the account server, all for the launcher's
// life. The window and its parts are handed the ones they use.
class LauncherServices : public QObject
{
    Q_OBJECT

public:
    explicit LauncherServices(QObject *parent = nullptr);
    ~LauncherServices() override;

    // The one network access of the versions, the runtime, the update and the account.
    QNetworkAccessManager *network() const { return m_network; }
    ManifestStore *manifest() const { return m_manifest; }
    VersionInstaller *installer() const { return m_installer; }
    // Reads the installed jars and the runtime again.
    InstallVerifier *verifier() const { return m_verifier; }
    GameLauncher *games() const { return m_games; }
    RuntimeManager *runtime() const { return m_runtime; }
    UpdateManager *updater() const { return m_updater; }
    AuthClient *auth() const { return m_auth; }
    // The signed-in account, kept from the auth client's answers.
    AccountSession *session() const { return m_session; }

private:
    QNetworkAccessManager *m_network = nullptr;
    ManifestStore *m_manifest = nullptr;
    VersionInstaller *m_installer = nullptr;
    InstallVerifier *m_verifier = nullptr;
    GameLauncher *m_games = nullptr;
    RuntimeManager *m_runtime = nullptr;
    UpdateManager *m_updater = nullptr;
    AuthClient *m_auth = nullptr;
    AccountSession *m_session = nullptr;
};

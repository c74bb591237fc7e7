#pragma once

#include <QObject>

class AccountSession;
class AuthClient;
class GameLauncher;
class QNetworkAccessManager;
class RuntimeManager;
class UpdateManager;
class VersionManager;

// What the launcher does, apart from any window: the versions, the games, the private runtime, the
// launcher's own update and the account server, all for the launcher's life. The window and its
// parts are handed the ones they use.
class LauncherServices : public QObject
{
    Q_OBJECT

public:
    explicit LauncherServices(QObject *parent = nullptr);
    ~LauncherServices() override;

    // The one network access of the versions, the runtime and the update.
    QNetworkAccessManager *network() const { return m_network; }
    VersionManager *versions() const { return m_versions; }
    GameLauncher *games() const { return m_games; }
    RuntimeManager *runtime() const { return m_runtime; }
    UpdateManager *updater() const { return m_updater; }
    AuthClient *auth() const { return m_auth; }
    // The signed-in account, kept from the auth client's answers.
    AccountSession *session() const { return m_session; }

private:
    QNetworkAccessManager *m_network = nullptr;
    VersionManager *m_versions = nullptr;
    GameLauncher *m_games = nullptr;
    RuntimeManager *m_runtime = nullptr;
    UpdateManager *m_updater = nullptr;
    AuthClient *m_auth = nullptr;
    AccountSession *m_session = nullptr;
};

/*
 * Builds the launcher's long-lived services around one shared network access and tears them down
 * again, users before what they use.
 */
#include "base/launcherservices.h"

#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/game/gamelauncher.h"
#include "base/runtime/runtimemanager.h"
#include "base/update/updatemanager.h"
#include "base/versions/installverifier.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"

#include <QNetworkAccessManager>

// Members are initialised in declaration order, which must keep each service after those it is
// handed: m_installer takes m_manifest, for one.
LauncherServices::LauncherServices(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_manifest(new ManifestStore(m_network, this))
    , m_installer(new VersionInstaller(m_network, m_manifest, this))
    , m_verifier(new InstallVerifier(m_manifest, m_installer, this))
    , m_games(new GameLauncher(this))
    , m_runtime(new RuntimeManager(m_network, this))
    , m_updater(new UpdateManager(m_network, this))
    , m_auth(new AuthClient(m_network, this))
    , m_session(new AccountSession(m_auth, this))
{
}

// The services go before the network access they all use.
LauncherServices::~LauncherServices()
{
    // QObject would delete its children in creation order, m_network first. Deleting by hand takes
    // each service off the child list and leaves m_network to ~QObject.
    delete m_session;
    delete m_auth;
    delete m_updater;
    delete m_runtime;
    delete m_verifier;
    delete m_installer;
    delete m_manifest;
    delete m_games;
}

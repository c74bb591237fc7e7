/*
 * Drives one press of PLAY through its stages: the Java runtime if needed, a check or download of
 * the version, a launch token, then the game. The stages are asynchronous, so each one sets
 * m_state, marks the bar busy and returns, and a signal handler resumes from there. Handlers go
 * back to Idle and release the bar before they continue, because play() refuses to run otherwise.
 * Login requests share the same bar, which is why canPlay() looks at both the state and the bar.
 */
#include "gui/playflow.h"

#include "base/authclient.h"
#include "base/profilemanager.h"
#include "base/runtimemanager.h"
#include "base/settings.h"
#include "base/versionmanager.h"
#include "gui/playbar.h"
#include "gui/versionlabel.h"

#include <algorithm>

PlayFlow::PlayFlow(VersionManager *versions, PlayBar *bar, QObject *parent)
    : QObject(parent)
    , m_versions(versions)
    , m_bar(bar)
    , m_auth(new AuthClient(this))
{
    connect(m_auth, &AuthClient::launchTokenReady, this, &PlayFlow::startGame);
    // A server from before launch tokens: the session token, as it always was.
    connect(m_auth, &AuthClient::launchTokenUnsupported, this, [this] {
        startGame(Settings::get().authToken());
    });
    // Never the session token in its place: the game starts as if nobody were logged in.
    connect(m_auth, &AuthClient::launchTokenFailed, this, [this](const QString &error) {
        qWarning("No launch token (%s): the game starts without the session", qPrintable(error));
        startGame(QString());
    });
    connect(m_versions, &VersionManager::downloadProgress, m_bar, &PlayBar::setProgress);
    connect(m_versions, &VersionManager::installFinished, this, &PlayFlow::onInstallFinished);
    connect(m_versions, &VersionManager::installFailed, this, [this](const QString &error) {
        onDownloadFailed(tr("Download failed: %1").arg(error));
    });
    connect(m_versions, &VersionManager::installStateKnown, this, &PlayFlow::onInstallStateKnown);
    connect(m_versions, &VersionManager::gameExited, this, [this](int exitCode) {
        // A normal exit leaves the status line as it was.
        if (exitCode != 0)
            m_bar->setStatus(tr("Game exited with code %1 - see Console").arg(exitCode));
    });
}

bool PlayFlow::canPlay() const
{
    // One download at a time: a second press while busy would fetch the same file twice.
    return m_state == State::Idle && !m_bar->isBusy();
}

void PlayFlow::beginAccountRequest(const QString &text)
{
    // m_state is left alone; the busy bar by itself makes canPlay() false.
    m_bar->setBusy(true, text);
}

void PlayFlow::endAccountRequest(const QString &text)
{
    // Only a null string keeps the old status; an empty but non-null one clears it. The bar stays
    // busy if a play is still under way.
    m_bar->setBusy(m_state != State::Idle, text.isNull() ? m_bar->status() : text);
}

void PlayFlow::play()
{
    if (!canPlay())
        return;
    const QString entry = m_bar->selectedEntry();
    const QString id = versionOf(entry);
    if (id.isEmpty())
        return;
    // Stored before anything can fail or take time, so the choice is remembered even when the
    // download does not succeed.
    Settings::get().setLastVersion(id);

    const QString javaPath = Settings::get().javaPath();
    // An empty path or plain "java" means the launcher's own runtime, which has to be there first.
    // Any other path is the player's choice and skips this download.
    if ((javaPath.isEmpty() || javaPath == QLatin1String("java"))
        && !RuntimeManager::isInstalled()) {
        // onRuntimeInstalled() calls play() again, which then gets past this check.
        installRuntime();
        return;
    }

    const QList<GameVersion> versions = m_versions->versions();
    const auto found =
        std::find_if(versions.cbegin(), versions.cend(), [&id](const GameVersion &v) {
            return v.id == id;
        });
    if (found == versions.cend())
        return;
    playVersion(*found);
}

void PlayFlow::playVersion(const GameVersion &version)
{
    const QString &id = version.id;
    // Three answers: empty means not known yet, true means install first, false means ready to
    // start.
    const std::optional<bool> needsInstall = m_versions->needsInstall(version);
    if (!needsInstall) {
        // A jar changed since its last check is read again before it may start.
        m_checking = id;
        // The play pauses here until onInstallStateKnown() hears of the id kept in m_checking.
        m_bar->setBusy(true, tr("Checking %1...").arg(id));
        setState(State::CheckingVersion);
        return;
    }
    if (*needsInstall) {
        const QString text = m_versions->isInstalled(id) ? tr("Updating %1...").arg(id)
                                                         : tr("Downloading %1...").arg(id);
        m_bar->setBusy(true, text);
        // Set before install(), so that a result signalled from inside that call is not
        // overwritten by a late change of state.
        setState(State::DownloadingVersion);
        m_versions->install(version);
        return;
    }

    launch(id, true);
}

void PlayFlow::onInstallStateKnown(const QString &versionId)
{
    // Install states are also reported for versions nobody is waiting to play; those must not
    // start a game.
    if (m_state != State::CheckingVersion || versionId != m_checking)
        return;
    setState(State::Idle);
    m_bar->setBusy(false, m_bar->status());
    // The version is looked up afresh and playVersion() asks for its state again, so the outcome
    // may be a launch, an install or another wait.
    for (const GameVersion &version : m_versions->versions()) {
        if (version.id == versionId) {
            playVersion(version);
            return;
        }
    }
}

void PlayFlow::setState(State state)
{
    // An unchanged state sends no signal; a changed one is stored first, so that receivers calling
    // state() see the new value.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void PlayFlow::installRuntime()
{
    m_bar->setBusy(true, tr("Downloading Java runtime (one-time)..."));
    auto *runtime = new RuntimeManager(this);
    connect(runtime, &RuntimeManager::downloadProgress, m_bar, &PlayBar::setProgress);
    connect(runtime, &RuntimeManager::installFinished, this, &PlayFlow::onRuntimeInstalled);
    connect(runtime, &RuntimeManager::installFailed, this, &PlayFlow::onDownloadFailed);
    setState(State::DownloadingRuntime);
    runtime->install();
}

void PlayFlow::onInstallFinished(const QString &versionId)
{
    setState(State::Idle);
    m_bar->setBusy(false, tr("%1 installed - launching...").arg(versionId));
    // Not announced, so the "installed - launching..." line set just above stays in place.
    launch(versionId, false);
    emit versionInstalled();
}

void PlayFlow::onRuntimeInstalled()
{
    setState(State::Idle);
    m_bar->setBusy(false, tr("Java runtime installed"));
    // Starts over from the bar's current entry, so a selection changed during the download is the
    // one that plays.
    play();
}

void PlayFlow::onDownloadFailed(const QString &text)
{
    setState(State::Idle);
    m_bar->setBusy(false, text);
}

void PlayFlow::launch(const QString &versionId, bool announce)
{
    // Kept in members because the token may arrive much later; a selection changed while waiting
    // does not alter the JVM arguments of this launch.
    m_launchVersion = versionId;
    m_launchEntry = m_bar->selectedEntry();
    m_announceLaunch = announce;
    const QString session = Settings::get().authToken();
    if (session.isEmpty()) {
        startGame(QString());
        return;
    }
    setState(State::Launching);
    m_bar->setBusy(true, m_bar->status());
    // Ready, unsupported and failed are each connected to startGame(), so the wait ends there in
    // all three cases.
    m_auth->requestLaunchToken(session);
}

void PlayFlow::startGame(const QString &token)
{
    // Without a stored session launch() comes straight here with the state Idle, and there is no
    // wait to end.
    if (m_state == State::Launching) {
        setState(State::Idle);
        m_bar->setBusy(false, m_bar->status());
    }
    QString error;
    if (!m_versions->launch(m_launchVersion, &error, jvmArgs(m_launchEntry) + sessionArgs(token))) {
        m_bar->setStatus(error);
        return;
    }
    if (m_announceLaunch)
        m_bar->setStatus(tr("Launched %1").arg(m_launchVersion));
}

QString PlayFlow::versionOf(const QString &entry)
{
    const QString id = versionOfEntry(entry);
    if (!id.isEmpty())
        return id;
    if (const LaunchProfile *profile = ProfileManager::get().find(entry))
        return profile->version;
    return {};
}

QList<QString> PlayFlow::jvmArgs(const QString &entry)
{
    const ProfileManager &profiles = ProfileManager::get();
    if (const LaunchProfile *profile = profiles.find(entry))
        return profiles.jvmArgsFor(*profile);
    // An entry that is not a profile, such as a bare version, gets these fixed memory limits.
    return { QStringLiteral("-Xms512m"), QStringLiteral("-Xmx2048m") };
}

QList<QString> PlayFlow::sessionArgs(const QString &token)
{
    const Settings &settings = Settings::get();
    // No token means no session arguments at all: a user name or uuid is not passed without one.
    if (token.isEmpty())
        return {};
    return { QStringLiteral("--username"),
        settings.authUsername(),
        QStringLiteral("--uuid"),
        settings.authUuid(),
        QStringLiteral("--token"),
        token,
        QStringLiteral("--authserver"),
        settings.serverUrl() };
}

/*
 * Carries one press of PLAY through a chain of asynchronous steps: fetch the Java runtime if it is
 * needed, check or install the version, get a launch token, start the game and wait for its exit.
 * A step records where it is in m_state, hands the work to a service and returns; the service's
 * signal later enters a handler that compares m_state and drops an answer nobody waits for any
 * more. A finished runtime install goes back through play(), a finished version install goes on to
 * launch(). The bar's busy flag is shared with account requests, so canPlay() needs both it and
 * the state.
 */
#include "gui/window/playflow.h"

#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/game/gamelauncher.h"
#include "base/net/transfermeter.h"
#include "base/profiles/profilemanager.h"
#include "base/runtime/runtimemanager.h"
#include "base/settings/gamepaths.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/widgets/versionlabel.h"
#include "gui/window/playbar.h"

#include <QLocale>

#include <algorithm>

namespace {

// Decimal megabytes with one digit and the same decimal point in every language: 12345678 bytes
// read "12.3".
QString megabytes(qint64 bytes)
{
    return QLocale::c().toString(double(bytes) / 1e6, 'f', 1);
}

}

PlayFlow::PlayFlow(const ManifestStore *manifest,
    VersionInstaller *installer,
    GameLauncher *games,
    RuntimeManager *runtime,
    AuthClient *auth,
    AccountSession *session,
    PlayBar *bar,
    QObject *parent)
    : QObject(parent)
    , m_manifest(manifest)
    , m_installer(installer)
    , m_games(games)
    , m_bar(bar)
    , m_session(session)
    , m_auth(auth)
    , m_runtime(runtime)
{
    // Both downloaders are wired alike: the share goes straight to the bar, while the status text
    // passes through this flow, which drops it unless a download is running.
    connect(m_runtime, &RuntimeManager::downloadProgress, m_bar, &PlayBar::setProgress);
    connect(m_runtime, &RuntimeManager::transferProgress, this, &PlayFlow::showTransfer);
    connect(m_runtime, &RuntimeManager::retrying, this, &PlayFlow::showRetry);
    connect(m_runtime, &RuntimeManager::installFinished, this, &PlayFlow::onRuntimeInstalled);
    connect(m_runtime, &RuntimeManager::installFailed, this, &PlayFlow::onDownloadFailed);
    connect(m_auth,
        &AuthClient::launchTokenReady,
        this,
        [this](const QString &token, const QString &sessionToken) {
            if (awaited(sessionToken))
                startGame(token, true);
            else // Nobody plays with it: the server may take it back now.
                m_auth->revokeLaunchToken(token, m_launchServer);
        });
    // A server from before launch tokens: the session token, as it always was.
    connect(m_auth, &AuthClient::launchTokenUnsupported, this, [this](const QString &sessionToken) {
        // The false keeps the session token out of m_gameToken, so the end of the game does not
        // revoke the player's login.
        if (awaited(sessionToken))
            startGame(m_launchSession, false);
    });
    // Never the session token in its place: the game starts as if nobody were logged in.
    connect(m_auth,
        &AuthClient::launchTokenFailed,
        this,
        [this](const QString &error, const QString &sessionToken) {
            if (!awaited(sessionToken))
                return;
            // Remembered until the process runs, when the gameStarted handler picks the offline
            // status by it.
            m_offline = true;
            emit notice(tr("No game session (%1): the game starts offline").arg(error));
            startGame(QString(), false);
        });
    // The identity is fixed at PLAY: another account, or none, ends the wait for its token.
    connect(m_session, &AccountSession::changed, this, [this] {
        if (m_state == State::Launching && m_session->token() != m_launchSession)
            cancelLaunch(tr("The account changed before the game started - press PLAY again"));
    });
    connect(m_installer, &VersionInstaller::downloadProgress, m_bar, &PlayBar::setProgress);
    connect(m_installer, &VersionInstaller::transferProgress, this, &PlayFlow::showTransfer);
    connect(m_installer, &VersionInstaller::installRetrying, this, &PlayFlow::showRetry);
    connect(m_installer, &VersionInstaller::installFinished, this, &PlayFlow::onInstallFinished);
    connect(m_installer, &VersionInstaller::installFailed, this, [this](const QString &error) {
        onDownloadFailed(tr("Download failed: %1").arg(error));
    });
    connect(
        m_installer, &VersionInstaller::installStateKnown, this, &PlayFlow::onInstallStateKnown);
    connect(m_games, &GameLauncher::gameExited, this, &PlayFlow::onGameExited);
    // Only the start this flow asked for: a game started elsewhere leaves the bar alone.
    connect(m_games, &GameLauncher::gameStarted, this, [this] {
        if (m_state != State::Starting)
            return;
        // The bar is released while the game runs so that account requests can use it; a second
        // start is still refused, by the state in canPlay() and by the Running action that
        // disables the button.
        setState(State::Running);
        m_bar->setAction(PlayBar::Action::Running);
        m_bar->setBusy(false,
            m_offline ? tr("Can't reach the server - playing offline (single-player only)")
                      : tr("Running %1").arg(m_launchVersion));
    });
    connect(m_games, &GameLauncher::gameFailedToStart, this, [this](const QString &error) {
        if (m_state != State::Starting)
            return;
        revokeGameToken();
        setState(State::Idle);
        m_bar->setBusy(false, error);
    });
    connect(m_bar, &PlayBar::cancelClicked, this, &PlayFlow::cancel);
}

bool PlayFlow::canPlay() const
{
    // One download at a time: a second press while busy would fetch the same file twice.
    return m_state == State::Idle && !m_bar->isBusy();
}

void PlayFlow::beginAccountRequest(const QString &text)
{
    // With no step in progress the bar starts afresh without a share. During a download only the
    // text changes, so the share already shown stays.
    if (m_state == State::Idle || m_state == State::Running)
        wait(text);
    else
        m_bar->setBusy(true, text);
}

// Null and empty differ here: QString() keeps the current status, while an empty but non-null text
// clears it.
void PlayFlow::endAccountRequest(const QString &text)
{
    // Every state but these two keeps the bar and PLAY held until it ends.
    const bool held = m_state != State::Idle && m_state != State::Running;
    m_bar->setBusy(held, text.isNull() ? m_bar->status() : text);
}

void PlayFlow::wait(const QString &text)
{
    // Each wait starts without a share: the last download's full bar says nothing of this one,
    // and a download shows its share once it knows its size.
    m_bar->setBusy(true, text);
    m_bar->setProgressUnknown();
}

// Runs up to twice for one press: when the runtime has to be fetched first it returns early, and
// onRuntimeInstalled() calls it again to go on with the version. The selected entry is read anew
// each time.
void PlayFlow::play()
{
    if (!canPlay())
        return;
    const QString entry = m_bar->selectedEntry();
    const QString id = versionOf(entry);
    if (id.isEmpty())
        return;
    // Stored before any download, so a play that is cancelled or fails still leaves this version
    // as the last one.
    Settings::get().setLastVersion(id);

    const QString javaPath = Settings::get().javaPath();
    if (GamePaths::meansPrivateRuntime(javaPath) && !GamePaths::privateRuntimeInstalled()) {
        m_step = 1;
        // The total is settled before the runtime download starts, so its text can read "step 1 of
        // 2" when the version must be fetched as well.
        m_steps = versionNeedsDownload(id) ? 2 : 1;
        installRuntime();
        return;
    }

    const QList<GameVersion> versions = m_manifest->versions();
    const auto found =
        std::find_if(versions.cbegin(), versions.cend(), [&id](const GameVersion &v) {
            return v.id == id;
        });
    // A profile can name a version the manifest does not list; then nothing is started.
    if (found == versions.cend())
        return;
    playVersion(*found);
}

// Takes one of three ways by the installer's answer: no value means it is not known yet and the
// flow waits for installStateKnown, true installs first, false launches at once. It does not ask
// canPlay(), so callers must have brought the flow back to Idle.
void PlayFlow::playVersion(const GameVersion &version)
{
    const QString &id = version.id;
    const std::optional<bool> needsInstall = m_installer->needsInstall(version);
    if (!needsInstall) {
        // A jar changed since its last check is read again before it may start.
        m_checking = id;
        wait(tr("Checking %1...").arg(id));
        setState(State::CheckingVersion);
        return;
    }
    if (*needsInstall) {
        m_versionId = id;
        m_updating = m_installer->isInstalled(id);
        // Right after a runtime download this is step 2 of 2; otherwise it is 1 of 1 and
        // transferSubject() leaves the step out.
        m_step = m_afterRuntime ? 2 : 1;
        m_steps = m_afterRuntime ? 2 : 1;
        const QString text =
            m_updating ? tr("Updating %1...").arg(id) : tr("Downloading %1...").arg(id);
        wait(text);
        m_bar->startTransfer();
        m_bar->setAction(PlayBar::Action::Cancel);
        // The state has to be set before install(): the finish and failure handlers ignore signals
        // that arrive in any other state.
        setState(State::DownloadingVersion);
        m_installer->install(version);
        return;
    }

    launch(id);
}

// Works only while something downloads; a press in another state changes nothing. Going to Idle
// also makes the handlers ignore a finish or failure signal that still arrives for the stopped
// download.
void PlayFlow::cancel()
{
    if (m_state == State::DownloadingVersion)
        m_installer->cancelInstall();
    else if (m_state == State::DownloadingRuntime)
        m_runtime->cancel();
    else
        return;
    setState(State::Idle);
    m_bar->setAction(PlayBar::Action::Play);
    m_bar->setBusy(false, tr("Download cancelled"));
}

// Serves only the step count. An undecided install state, or an id the manifest lacks, counts as
// no download, so no second step is announced on a guess.
bool PlayFlow::versionNeedsDownload(const QString &versionId) const
{
    for (const GameVersion &version : m_manifest->versions()) {
        if (version.id == versionId)
            return m_installer->needsInstall(version).value_or(false);
    }
    return false;
}

void PlayFlow::onInstallStateKnown(const QString &versionId)
{
    if (m_state != State::CheckingVersion || versionId != m_checking)
        return;
    // Back to Idle before the lookup, so the flow is not stuck in CheckingVersion if the version
    // has left the manifest meanwhile. The status text is kept.
    setState(State::Idle);
    m_bar->setBusy(false, m_bar->status());
    for (const GameVersion &version : m_manifest->versions()) {
        if (version.id == versionId) {
            playVersion(version);
            return;
        }
    }
}

// Stores the state before emitting, so a listener that asks state() or canPlay() sees the new one;
// setting the same state again emits nothing.
void PlayFlow::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void PlayFlow::installRuntime()
{
    wait(tr("Downloading Java runtime (one-time)..."));
    m_bar->startTransfer();
    m_bar->setAction(PlayBar::Action::Cancel);
    setState(State::DownloadingRuntime);
    m_runtime->install();
}

void PlayFlow::onInstallFinished(const QString &versionId)
{
    if (m_state != State::DownloadingVersion)
        return;
    setState(State::Idle);
    m_bar->setAction(PlayBar::Action::Play);
    m_bar->setBusy(false, tr("%1 installed - launching...").arg(versionId));
    // The launch comes before the signal, so a listener that refills the selector cannot change
    // the entry launch() reads from it.
    launch(versionId);
    emit versionInstalled();
}

void PlayFlow::onRuntimeInstalled()
{
    if (m_state != State::DownloadingRuntime)
        return;
    // Idle and a released bar are both needed here, or canPlay() would refuse the play() below.
    setState(State::Idle);
    m_bar->setAction(PlayBar::Action::Play);
    m_bar->setBusy(false, tr("Java runtime installed"));
    // Holds only for this direct call, in which playVersion() reads it to number the version's
    // download as the second step.
    m_afterRuntime = true;
    play();
    m_afterRuntime = false;
}

void PlayFlow::onDownloadFailed(const QString &text)
{
    if (!isDownloading())
        return;
    setState(State::Idle);
    m_bar->setAction(PlayBar::Action::Play);
    m_bar->setBusy(false, text);
}

void PlayFlow::onGameExited(int exitCode)
{
    if (m_state != State::Running)
        return;
    // Other users of this machine may have read it off the game's command line.
    revokeGameToken();
    setState(State::Idle);
    m_bar->setAction(PlayBar::Action::Play);
    // Only the text is set, not the busy flag: an account request begun while the game ran may
    // still hold the bar, and PLAY then stays disabled until it ends.
    m_bar->setStatus(exitCode == 0 ? tr("Game closed")
                                   : tr("Game exited with code %1 - see Console").arg(exitCode));
}

// Copies the entry and the account now, because the token's answer comes later and the selection
// or login may have changed by then. Without a stored session there is no token to wait for and
// the game starts right away.
void PlayFlow::launch(const QString &versionId)
{
    m_launchVersion = versionId;
    m_launchEntry = m_bar->selectedEntry();
    m_launchSession = m_session->token();
    m_launchUser = m_session->username();
    m_launchUuid = m_session->uuid();
    m_offline = false;
    if (m_launchSession.isEmpty()) {
        startGame(QString(), false);
        return;
    }
    // The token comes from this server, and only it hears of the token again.
    m_launchServer = Settings::get().serverUrl();
    setState(State::Launching);
    wait(tr("Getting a game session for %1...").arg(versionId));
    m_auth->requestLaunchToken(m_launchSession);
}

// The state alone is not enough: after a change of account and a new press the flow is Launching
// again, and a late answer for the first session must not start the second launch.
bool PlayFlow::awaited(const QString &sessionToken) const
{
    return m_state == State::Launching && sessionToken == m_launchSession;
}

void PlayFlow::cancelLaunch(const QString &text)
{
    setState(State::Idle);
    m_launchSession.clear();
    m_bar->setBusy(false, text);
}

void PlayFlow::startGame(const QString &token, bool launchToken)
{
    // Only an issued launch token is kept for revoking; for a session token or none this stays
    // empty and revokeGameToken() sends nothing.
    m_gameToken = launchToken ? token : QString();
    QString error;
    // The account's values stay values of the game's arguments, whatever they begin with.
    if (!m_games->launch(m_launchVersion, &error, jvmArgs(m_launchEntry), sessionArgs(token))) {
        revokeGameToken();
        setState(State::Idle);
        m_bar->setBusy(false, error);
        return;
    }
    // The gameStarted and gameFailedToStart handlers act only in Starting, so the flow relies on
    // both signals coming after launch() has returned.
    setState(State::Starting);
    wait(tr("Starting %1...").arg(m_launchVersion));
}

// Clearing the token makes a repeated call harmless: each launch token is sent back at most once
// from here.
void PlayFlow::revokeGameToken()
{
    if (!m_gameToken.isEmpty())
        m_auth->revokeLaunchToken(m_gameToken, m_launchServer);
    m_gameToken.clear();
}

QString PlayFlow::transferSubject() const
{
    if (m_state == State::DownloadingRuntime) {
        return m_steps > 1 ? tr("Downloading Java runtime (step %1 of %2)").arg(m_step).arg(m_steps)
                           : tr("Downloading Java runtime");
    }
    if (m_steps > 1) {
        // The three values go into one arg() call, which replaces all places in a single pass, so
        // a percent sign in a version id is not taken for a place marker.
        return m_updating
            ? tr("Updating %1 (step %2 of %3)")
                  .arg(m_versionId, QString::number(m_step), QString::number(m_steps))
            : tr("Downloading %1 (step %2 of %3)")
                  .arg(m_versionId, QString::number(m_step), QString::number(m_steps));
    }
    return m_updating ? tr("Updating %1").arg(m_versionId) : tr("Downloading %1").arg(m_versionId);
}

// Builds the text from what is known so far: the size without a total, then the speed once it is
// above zero, then the time left once it is not negative.
void PlayFlow::showTransfer(const TransferProgress &progress)
{
    if (!isDownloading())
        return;
    const QString subject = transferSubject();
    const QString sizes = progress.total > 0
        ? tr("%1 of %2 MB").arg(megabytes(progress.received), megabytes(progress.total))
        : tr("%1 MB").arg(megabytes(progress.received));
    if (progress.bytesPerSecond <= 0) {
        m_bar->setStatus(tr("%1 - %2").arg(subject, sizes));
        return;
    }
    // Slow transfers switch to kB/s because one decimal of a megabyte would hide them: 45000 bytes
    // per second would read 0.0 MB/s, while 100000 reads 0.1 MB/s.
    const QString speed = progress.bytesPerSecond >= 100000
        ? tr("%1 MB/s").arg(megabytes(progress.bytesPerSecond))
        : tr("%1 kB/s").arg(progress.bytesPerSecond / 1000);
    if (progress.secondsLeft < 0) {
        m_bar->setStatus(tr("%1 - %2, %3").arg(subject, sizes, speed));
        return;
    }
    // Half a minute is added before dividing: 89 still reads as seconds, 90 gives (90 + 30) / 60 =
    // 2 minutes and 150 gives 3.
    const QString left = progress.secondsLeft < 90
        ? tr("about %1 s left").arg(progress.secondsLeft)
        : tr("about %1 min left").arg((progress.secondsLeft + 30) / 60);
    m_bar->setStatus(tr("%1 - %2, %3, %4").arg(subject, sizes, speed, left));
}

void PlayFlow::showRetry(int retry, int retries)
{
    if (isDownloading())
        m_bar->setStatus(tr("Connection lost - retrying (%1 of %2)...").arg(retry).arg(retries));
}

// Tries the version form first, then looks for a profile of that name. An entry that is neither,
// such as the empty one of an empty selector, yields an empty id, on which play() gives up.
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
    // A bare version has no profile to take memory settings from, so it gets a starting heap of
    // 512 MB and a limit of 2048 MB.
    return { QStringLiteral("-Xms512m"), QStringLiteral("-Xmx2048m") };
}

// Without a token no account argument is passed at all, not even the name. The name and uuid are
// the copies launch() took, so they belong to the same account as the token.
QList<QString> PlayFlow::sessionArgs(const QString &token) const
{
    if (token.isEmpty())
        return {};
    return { QStringLiteral("--username"),
        m_launchUser,
        QStringLiteral("--uuid"),
        m_launchUuid,
        QStringLiteral("--token"),
        token,
        QStringLiteral("--authserver"),
        Settings::get().serverUrl() };
}

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class AccountSession;
class AuthClient;
struct GameVersion;
class PlayBar;
class RuntimeManager;
class GameLauncher;
class ManifestStore;
class VersionInstaller;
struct TransferProgress;

// PLAY from press to the game's end: the one-time Java runtime, the version's download, the
// game's start and its run. It alone decides whether a play may start, keeps the play bar busy
// while a download runs, whatever else happens meanwhile, and keeps a second copy of the game
// from starting while one runs.
class PlayFlow : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,
        DownloadingRuntime,
        DownloadingVersion,
        // Waiting for the server's launch token before the game starts.
        Launching,
        // The chosen jar changed since its last check and is being read again.
        CheckingVersion,
        // From the request to start the game process until it runs or fails to start.
        Starting,
        // From the start of the game process until it has exited.
        Running,
    };
    Q_ENUM(State)

    // The services must outlive the flow.
    PlayFlow(const ManifestStore *manifest,
        VersionInstaller *installer,
        GameLauncher *games,
        RuntimeManager *runtime,
        AuthClient *auth,
        AccountSession *session,
        PlayBar *bar,
        QObject *parent = nullptr);

    State state() const { return m_state; }
    // Nothing downloading, no game running and the bar not held by another request.
    bool canPlay() const;
    // The runtime or a version is being fetched into the game directory.
    bool isDownloading() const
    {
        return m_state == State::DownloadingRuntime || m_state == State::DownloadingVersion;
    }
    // From the start of the game process until it has exited.
    bool isGameRunning() const { return m_state == State::Running; }

    // A login or registration holds the bar until it ends; a running download keeps it held
    // past that. A null text leaves the status line as it is.
    void beginAccountRequest(const QString &text);
    void endAccountRequest(const QString &text);

public slots:
    // Plays the play bar's selected entry.
    void play();
    // Stops the running download and removes what it had written.
    void cancel();

signals:
    void stateChanged(PlayFlow::State state);
    // An install finished: the selectors' marks are out of date.
    void versionInstalled();
    // A line for the console about the start of a game.
    void notice(const QString &line);

private:
    void setState(State state);
    void playVersion(const GameVersion &version);
    void onInstallStateKnown(const QString &versionId);
    void installRuntime();
    void onInstallFinished(const QString &versionId);
    void onRuntimeInstalled();
    void onDownloadFailed(const QString &text);
    void onGameExited(int exitCode);
    void showTransfer(const TransferProgress &progress);
    void showRetry(int retry, int retries);
    // Starts the game, after asking for a launch token when a session is stored.
    void launch(const QString &versionId);
    // launchToken: token is one the server issued for this run, taken back when it ends.
    void startGame(const QString &token, bool launchToken);
    void revokeGameToken();
    // The launch-token answer for the session PLAY was pressed with, while it still waits.
    bool awaited(const QString &sessionToken) const;
    void cancelLaunch(const QString &text);
    bool versionNeedsDownload(const QString &versionId) const;
    // What is being downloaded, with its step when there are two.
    QString transferSubject() const;
    // The version an entry plays: its own for "version:<id>", the profile's otherwise.
    static QString versionOf(const QString &entry);
    static QList<QString> jvmArgs(const QString &entry);
    QList<QString> sessionArgs(const QString &token) const;
    // Busy with a wait of unknown length: the bar runs without a share.
    void wait(const QString &text);

    const ManifestStore *m_manifest = nullptr;
    VersionInstaller *m_installer = nullptr;
    GameLauncher *m_games = nullptr;
    PlayBar *m_bar = nullptr;
    AccountSession *m_session = nullptr;
    AuthClient *m_auth = nullptr;
    State m_state = State::Idle;
    RuntimeManager *m_runtime = nullptr;
    // The version downloading and whether it replaces a jar that is there.
    QString m_versionId;
    bool m_updating = false;
    // The download's step of how many (two when the runtime and the version are both needed).
    int m_step = 1;
    int m_steps = 1;
    bool m_afterRuntime = false;
    // The launch waiting for its token: what to start.
    QString m_launchVersion;
    QString m_launchEntry;
    // The account PLAY was pressed for: the game gets this one or none.
    QString m_launchSession;
    QString m_launchUser;
    QString m_launchUuid;
    // No launch token could be had: the game runs without a session.
    bool m_offline = false;
    // The server asked for the launch token, and the launch token the running game was given.
    QString m_launchServer;
    QString m_gameToken;
    // The version PLAY waits for while CheckingVersion.
    QString m_checking;
};

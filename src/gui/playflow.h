#pragma once

#include <QList>
#include <QObject>
#include <QString>

class AuthClient;
struct GameVersion;
class PlayBar;
class VersionManager;

// PLAY from press to launch: the one-time Java runtime, the version's download and the game's
// start. It alone decides whether a play may start, and keeps the play bar busy while a
// download runs, whatever else happens meanwhile.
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
    };
    Q_ENUM(State)

    PlayFlow(VersionManager *versions, PlayBar *bar, QObject *parent = nullptr);

    State state() const { return m_state; }
    // Nothing downloading and the bar not held by another request.
    bool canPlay() const;
    // The runtime or a version is being fetched into the game directory.
    bool isDownloading() const
    {
        return m_state == State::DownloadingRuntime || m_state == State::DownloadingVersion;
    }

    // A login or registration holds the bar until it ends; a running download keeps it held
    // past that. A null text leaves the status line as it is.
    void beginAccountRequest(const QString &text);
    void endAccountRequest(const QString &text);

public slots:
    // Plays the play bar's selected entry.
    void play();

signals:
    void stateChanged(PlayFlow::State state);
    // An install finished: the selectors' marks are out of date.
    void versionInstalled();

private:
    void setState(State state);
    void playVersion(const GameVersion &version);
    void onInstallStateKnown(const QString &versionId);
    void installRuntime();
    void onInstallFinished(const QString &versionId);
    void onRuntimeInstalled();
    void onDownloadFailed(const QString &text);
    // Starts the game, after asking for a launch token when a session is stored.
    void launch(const QString &versionId, bool announce);
    void startGame(const QString &token);
    // The version an entry plays: its own for "version:<id>", the profile's otherwise.
    static QString versionOf(const QString &entry);
    static QList<QString> jvmArgs(const QString &entry);
    static QList<QString> sessionArgs(const QString &token);

    VersionManager *m_versions = nullptr;
    PlayBar *m_bar = nullptr;
    AuthClient *m_auth = nullptr;
    State m_state = State::Idle;
    // The launch waiting for its token: what to start and how to tell it.
    QString m_launchVersion;
    QString m_launchEntry;
    bool m_announceLaunch = false;
    // The version PLAY waits for while CheckingVersion.
    QString m_checking;
};

#pragma once

#include <QObject>
#include <QString>

namespace QKeychain {
class Job;
}

// Keeps the stored session: the token in the desktop's Secret Service and the user name and
// account id in the settings file ("authUsername", "authUuid"). Without a session bus or a
// keyring daemon the token stays in the settings file under "authToken"; a token found there
// moves into the keyring once one answers. The launcher changes it only through AccountSession.
//
// Keyring calls are asynchronous: a token kept in the keyring is unknown right
// after start-up and token() is empty until loaded() has been emitted.
//
// A stored session that is not of the server's own form (SessionFields), with the user name
// and id beside it, is no session: token() stays empty, as if nobody had signed in.
class SessionStore : public QObject
{
    Q_OBJECT

public:
    // Reads the settings file and, when the token lives in the keyring, starts
    // reading it. Tests create their own stores; the launcher uses get().
    explicit SessionStore(QObject *parent = nullptr);

    static SessionStore &get();

    // The stored token; empty while nobody is signed in or while it is still loading.
    QString token() const;
    QString username() const;
    QString uuid() const;
    // False only while the keyring read of start-up is running.
    bool isLoaded() const;

    // The three values are one unit: written and removed together.
    void save(const QString &token, const QString &username, const QString &uuid);
    void clear();

    void setToken(const QString &token);
    void clearToken();

    // Keyring reads and writes still running.
    bool hasPendingWork() const;
    // Runs the event loop until the pending keyring work is done or `msec` has
    // passed; true when nothing is pending any more.
    bool waitForPendingWork(int msec);

    // True when a session bus is configured for this process, the only way to
    // reach a Secret Service. A bus is never started on the launcher's behalf.
    static bool keyringReachable();

    static const QString SERVICE;
    static const QString KEY;

signals:
    // The token of start-up became known (it may be empty).
    void loaded();
    // The last pending keyring job finished.
    void settled();
    // save() or clear() changed what is stored.
    void changed();

private:
    void startRead();
    void startWrite(const QString &token, bool migrating);
    void startDelete();
    void track(QKeychain::Job *job);
    void jobDone();

    QString m_token;
    bool m_loaded = false;
    // Bumped by every change, so a late answer about an older state is ignored.
    quint64 m_generation = 0;
    int m_pending = 0;
};

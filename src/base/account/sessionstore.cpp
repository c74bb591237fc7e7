#include "base/account/sessionstore.h"

#include "base/account/sessionfields.h"
#include "base/settings/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

const QString SessionStore::SERVICE = QStringLiteral("Tarnwick Launcher");
const QString SessionStore::KEY = QStringLiteral("authToken");

namespace {

const QString FILE_TOKEN = QStringLiteral("authToken");
const QString FILE_USERNAME = QStringLiteral("authUsername");
const QString FILE_UUID = QStringLiteral("authUuid");

// How long quitting waits for a token still on its way into the keyring.
constexpr int QUIT_WAIT_MSEC = 3000;

QString fileToken()
{
    return Settings::get().value(FILE_TOKEN).toString();
}

bool fileHasAccount()
{
    const Settings &settings = Settings::get();
    return settings.value(FILE_USERNAME).isValid() || settings.value(FILE_UUID).isValid();
}

// The stored name and id with this token make a session of the server's own form. Anyone who
// can write the settings file or the keyring could otherwise put a line break into a request
// header or an option onto the game's command line.
bool isStoredSession(const QString &token)
{
    const Settings &settings = Settings::get();
    return SessionFields::isSession(
        settings.value(FILE_USERNAME).toString(), settings.value(FILE_UUID).toString(), token);
}

void warnNoSession()
{
    qWarning("The stored session is not of the form the server issues: signed out");
}

// The keyring has no entry, or the store answered: the Secret Service is there.
bool keyringAnswered(QKeychain::Error error)
{
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

// The keyring is there but refused (locked, or the user dismissed its prompt).
bool keyringRefused(QKeychain::Error error)
{
    return error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser;
}

}

SessionStore::SessionStore(QObject *parent)
    : QObject(parent)
{
    const QString inFile = fileToken();
    if (!inFile.isEmpty()) {
        // Kept in the clear by an earlier run without a keyring: use it at once,
        // and move it when a keyring is there now. One of another form is no session.
        m_loaded = true;
        if (isStoredSession(inFile)) {
            m_token = inFile;
            if (keyringReachable())
                startWrite(inFile, true);
        } else {
            warnNoSession();
        }
    } else if (fileHasAccount() && keyringReachable()) {
        startRead();
    } else {
        // The user name and id are written with every session, so without them
        // any keyring entry is left over from a logout made without a keyring.
        m_loaded = true;
    }

    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            waitForPendingWork(QUIT_WAIT_MSEC);
        });
    }
}

SessionStore &SessionStore::get()
{
    static SessionStore instance;
    return instance;
}

QString SessionStore::token() const
{
    return m_token;
}

QString SessionStore::username() const
{
    return Settings::get().value(FILE_USERNAME).toString();
}

QString SessionStore::uuid() const
{
    return Settings::get().value(FILE_UUID).toString();
}

void SessionStore::save(const QString &token, const QString &username, const QString &uuid)
{
    setToken(token);
    Settings &settings = Settings::get();
    settings.setValue(FILE_USERNAME, username);
    settings.setValue(FILE_UUID, uuid);
    emit changed();
}

void SessionStore::clear()
{
    clearToken();
    Settings &settings = Settings::get();
    settings.remove(FILE_USERNAME);
    settings.remove(FILE_UUID);
    emit changed();
}

bool SessionStore::isLoaded() const
{
    return m_loaded;
}

bool SessionStore::keyringReachable()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // The per-user bus of systemd, which D-Bus clients find without the variable.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

void SessionStore::setToken(const QString &token)
{
    ++m_generation;
    m_token = token;
    m_loaded = true;
    if (token.isEmpty() || !keyringReachable()) {
        Settings::get().setValue(FILE_TOKEN, token);
        if (token.isEmpty() && keyringReachable())
            startDelete();
        return;
    }
    // An older token kept in the clear goes now; the new one only reaches the
    // file should the keyring turn out to be absent.
    if (Settings::get().value(FILE_TOKEN).isValid())
        Settings::get().remove(FILE_TOKEN);
    startWrite(token, false);
}

void SessionStore::clearToken()
{
    ++m_generation;
    m_token.clear();
    m_loaded = true;
    Settings::get().remove(FILE_TOKEN);
    if (keyringReachable())
        startDelete();
}

bool SessionStore::hasPendingWork() const
{
    return m_pending > 0;
}

bool SessionStore::waitForPendingWork(int msec)
{
    if (m_pending == 0)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &SessionStore::settled, &loop, &QEventLoop::quit);
    timer.start(msec);
    loop.exec();
    return m_pending == 0;
}

void SessionStore::track(QKeychain::Job *job)
{
    ++m_pending;
    job->setKey(KEY);
    job->setAutoDelete(true);
}

void SessionStore::jobDone()
{
    if (--m_pending == 0)
        emit settled();
}

void SessionStore::startRead()
{
    auto *job = new QKeychain::ReadPasswordJob(SERVICE);
    track(job);
    const quint64 generation = m_generation;
    connect(job, &QKeychain::Job::finished, this, [this, job, generation] {
        // A login or logout made meanwhile is newer than whatever the keyring holds.
        if (generation == m_generation) {
            if (job->error() == QKeychain::NoError) {
                const QString stored = job->textData();
                if (isStoredSession(stored))
                    m_token = stored;
                else
                    warnNoSession();
            } else if (!keyringAnswered(job->error())) {
                qWarning("Could not read the session from the keyring: %s",
                    qPrintable(job->errorString()));
            }
            m_loaded = true;
            emit loaded();
        }
        jobDone();
    });
    job->start();
}

void SessionStore::startWrite(const QString &token, bool migrating)
{
    auto *job = new QKeychain::WritePasswordJob(SERVICE);
    job->setTextData(token);
    track(job);
    const quint64 generation = m_generation;
    connect(job, &QKeychain::Job::finished, this, [this, job, token, migrating, generation] {
        const QKeychain::Error error = job->error();
        if (generation == m_generation) {
            if (error == QKeychain::NoError) {
                if (migrating && fileToken() == token)
                    Settings::get().remove(FILE_TOKEN);
            } else if (keyringRefused(error)) {
                // Kept for this run only: the user turned the keyring down, which
                // is no reason to write the secret in the clear.
                qWarning(
                    "The keyring refused to keep the session: %s", qPrintable(job->errorString()));
            } else if (!migrating) {
                Settings::get().setValue(FILE_TOKEN, token);
            }
        }
        jobDone();
    });
    job->start();
}

void SessionStore::startDelete()
{
    auto *job = new QKeychain::DeletePasswordJob(SERVICE);
    track(job);
    connect(job, &QKeychain::Job::finished, this, [this] {
        jobDone();
    });
    job->start();
}

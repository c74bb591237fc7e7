/*
 * Runs a D-Bus session bus and a gnome-keyring-daemon as child processes, and writes a password
 * entry through QtKeychain. start() works in a strict order: bus, its address, the environment
 * variable, then the daemon, which inherits that variable, and last a poll until the default
 * collection answers. When start() fails midway, whatever already runs stays up until stop() or
 * the destructor ends it.
 */
#include "privatekeyring.h"

#include "base/account/sessionstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace {

// The daemon is usable once its default collection (the unlocked login keyring) exists. A plain
// method call: an interface object would build a meta-object that Qt caches for good.
bool keyringReady()
{
    // ReadAlias answers with the path of the collection behind an alias, and with "/" when there
    // is none, so a valid reply alone does not mean the keyring is ready.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("ReadAlias"));
    const QDBusReply<QDBusObjectPath> alias =
        QDBusConnection::sessionBus().call(call << QStringLiteral("default"));
    return alias.isValid() && alias.value().path() != QStringLiteral("/");
}

}

void PrivateKeyring::endWithParent(QProcess &process)
{
    // The modifier runs in the child between fork and exec, so it has to be set before start().
    // The kernel keeps the death signal across the exec and sends SIGTERM when the parent goes
    // away.
    process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

PrivateKeyring::~PrivateKeyring()
{
    stop();
}

QString PrivateKeyring::missingTools()
{
    for (const char *tool : { "dbus-daemon", "gnome-keyring-daemon" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral(
                "dbus-daemon and gnome-keyring-daemon are needed for the keyring tests");
    }
    return {};
}

bool PrivateKeyring::start(const QString &root, const QString &password, QString *error)
{
    QDir(root).mkpath(QStringLiteral("bus"));
    const QString config = root + QStringLiteral("/bus.conf");
    QFile conf(config);
    if (!conf.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + config;
        return false;
    }
    conf.write(QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=%1/bus</listen>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(root)
                   .toUtf8());
    // Closing writes out the buffered text, which dbus-daemon must find complete when it reads the
    // file.
    conf.close();

    endWithParent(m_bus);
    // Without --nofork the daemon could detach, and m_bus would no longer hold the process that
    // stop() has to end. The address goes to descriptor 1, where readLine() picks it up.
    m_bus.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + config,
            QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    if (!m_bus.waitForStarted()
        || !QTest::qWaitFor(
            [this] {
                return m_bus.canReadLine();
            },
            10000)) {
        *error = QStringLiteral("the session bus did not start");
        return false;
    }
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (!m_busAddress.startsWith(QStringLiteral("unix:"))) {
        *error = QStringLiteral("the session bus gave no address");
        return false;
    }
    // This must come before the first use of QDBusConnection::sessionBus() in the process, since
    // Qt connects once and keeps that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());

    // Copied after the qputenv above, so the daemon gets the private bus address too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    m_keyring.setProcessEnvironment(env);
    endWithParent(m_keyring);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"),
            QStringLiteral("--unlock"),
            QStringLiteral("--components=secrets") });
    if (!m_keyring.waitForStarted()) {
        *error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // With --unlock the daemon reads the password from its standard input; closing the channel
    // marks the end of it.
    m_keyring.write(password.toUtf8() + '\n');
    m_keyring.closeWriteChannel();
    if (!QTest::qWaitFor(keyringReady, 15000)) {
        *error = QStringLiteral("the keyring did not unlock");
        return false;
    }
    return true;
}

void PrivateKeyring::stop()
{
    // The keyring goes first because it is a client of the bus. Processes that are not running are
    // skipped, so a second stop() does nothing.
    for (QProcess *process : { &m_keyring, &m_bus }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        // SIGTERM gets five seconds, then SIGKILL follows, so a hanging daemon cannot block the
        // test run for good.
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QKeychain::Error PrivateKeyring::write(const QString &text)
{
    auto *job = new QKeychain::WritePasswordJob(SessionStore::SERVICE);
    job->setKey(SessionStore::KEY);
    job->setTextData(text);
    // The unique_ptr owns the job instead, which keeps it alive for the error() call after
    // finished has been emitted.
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::WritePasswordJob> owner(job);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    // No answer within ten seconds is reported as OtherError, the same value a failing job may
    // give.
    if (!finished.wait(10000))
        return QKeychain::OtherError;
    return job->error();
}

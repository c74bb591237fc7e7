/*
 * Runs a throwaway PostgreSQL cluster through the command-line tools, one blocking process per
 * step. start() prepares the folder, picks a port, creates the cluster and starts the server;
 * createDatabase() and sql() then connect to that port. Each tool goes through run(), which turns
 * a failure into text in *error. The files survive stop(), so startAgain() finds the same data.
 */
#include "postgresinstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

namespace {

// Joined directly with a tool's name, so it must end in a slash.
const QString BIN = QStringLiteral("/usr/lib/postgresql/15/bin/");
// The superuser that initdb creates in the cluster and the role each connection uses, not an
// account of the operating system.
const QString USER = QStringLiteral("tarnwick");

}

// QTemporaryDir replaces the X's with random characters, so instances running side by side get
// different folders.
PostgresInstance::PostgresInstance()
    : m_dir(QDir::tempPath() + QStringLiteral("/tarnwick-pg-XXXXXX"))
{
}

PostgresInstance::~PostgresInstance()
{
    // Members are destroyed after this body, so the server is down before m_dir deletes its files.
    stop();
}

bool PostgresInstance::available()
{
    return QFile::exists(BIN + QStringLiteral("initdb"))
        && QFile::exists(BIN + QStringLiteral("pg_ctl"));
}

// PostgreSQL refuses to run as root; the postgres package's own user runs it then.
bool PostgresInstance::run(const QString &tool, const QStringList &arguments, QString *error)
{
    QProcess process;
    // Tools report errors on standard error; merged, that text ends up in the message below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The "--" ends runuser's own options, so those that follow reach the tool.
    if (::geteuid() == 0)
        process.start(QStringLiteral("runuser"),
            QStringList {
                QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), BIN + tool }
                + arguments);
    else
        process.start(BIN + tool, arguments);
    // False covers a tool that did not start, ran longer than 60 seconds, crashed or exited with a
    // non-zero code. *error is written only then and must not be null.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = tool + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool PostgresInstance::start(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // QTemporaryDir creates a folder only its owner can enter; this opens it for reading to
    // everyone.
    QFile::setPermissions(m_dir.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
            | QFile::ReadGroup | QFile::ExeGroup);
    // initdb will run as postgres and has to create the cluster inside. The trailing colon hands
    // over the group too.
    if (::geteuid() == 0) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), { QStringLiteral("postgres:"), m_dir.path() });
        if (!chown.waitForFinished() || chown.exitCode() != 0) {
            *error = QStringLiteral("cannot hand the folder to the postgres user");
            return false;
        }
    }
    // Port 0 lets the system choose a free port. The probe has to let go of it before the server
    // can bind it, and m_port keeps it for a later startAgain().
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        *error = QStringLiteral("no free port");
        return false;
    }
    m_port = probe.serverPort();
    probe.close();
    return run(QStringLiteral("initdb"),
               { QStringLiteral("-D"),
                   dataFolder(),
                   QStringLiteral("-U"),
                   USER,
                   QStringLiteral("-A"),
                   QStringLiteral("trust"),
                   QStringLiteral("-E"),
                   QStringLiteral("UTF8") },
               error)
        && startCluster(error);
}

bool PostgresInstance::startAgain(QString *error)
{
    // Already running counts as success. initdb is left out, as it refuses a folder that holds a
    // cluster.
    return m_running || startCluster(error);
}

bool PostgresInstance::startCluster(QString *error)
{
    // The socket goes into the instance's own folder, as the default one may not be writable.
    // Without fsync writes are faster but may not survive a system crash.
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                                .arg(m_port)
                                .arg(m_dir.path());
    // With -w, pg_ctl returns once the server accepts connections, so a database can be created
    // straight away.
    m_running = run(QStringLiteral("pg_ctl"),
        { QStringLiteral("-D"),
            dataFolder(),
            QStringLiteral("-o"),
            options,
            QStringLiteral("-l"),
            m_dir.filePath(QStringLiteral("log")),
            QStringLiteral("-w"),
            QStringLiteral("start") },
        error);
    return m_running;
}

void PostgresInstance::stop()
{
    // Makes a second stop() harmless, such as the destructor's after an explicit one.
    if (!m_running)
        return;
    // The destructor calls this too and has nobody to report to.
    QString ignored;
    run(QStringLiteral("pg_ctl"),
        { QStringLiteral("-D"),
            dataFolder(),
            QStringLiteral("-m"),
            QStringLiteral("fast"),
            QStringLiteral("-w"),
            QStringLiteral("stop") },
        &ignored);
    m_running = false;
}

QString PostgresInstance::createDatabase(const QString &name, QString *error, const QString &locale)
{
    QStringList arguments { QStringLiteral("-h"),
        QStringLiteral("127.0.0.1"),
        QStringLiteral("-p"),
        QString::number(m_port),
        QStringLiteral("-U"),
        USER };
    // PostgreSQL takes a locale that differs from the template's only when copying template0.
    if (!locale.isEmpty())
        arguments << QStringLiteral("--template=template0") << QStringLiteral("--locale=") + locale;
    if (!run(QStringLiteral("createdb"), arguments << name, error))
        return {};
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(USER).arg(m_port).arg(name);
}

bool PostgresInstance::sql(const QString &database, const QString &statements, QString *error)
{
    // ON_ERROR_STOP makes psql exit with an error when a statement fails, which run() then
    // reports.
    return run(QStringLiteral("psql"),
        { QStringLiteral("-h"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),
            QString::number(m_port),
            QStringLiteral("-U"),
            USER,
            QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-q"),
            QStringLiteral("-d"),
            database,
            QStringLiteral("-c"),
            statements },
        error);
}

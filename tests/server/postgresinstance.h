#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, on a free
// loopback port, run as an unprivileged user when the test runs as root.
class PostgresInstance
{
public:
    PostgresInstance();
    ~PostgresInstance();

    // Whether initdb and pg_ctl are installed.
    static bool available();
    bool start(QString *error);
    void stop();
    // After stop(): the same cluster once more, as after a restart of the database server.
    bool startAgain(QString *error);
    // Creates a database and returns its postgresql:// address; `locale` empty: the
    // cluster's own.
    QString createDatabase(const QString &name, QString *error, const QString &locale = {});
    // Runs SQL in the database of that name, for a test that shapes it as an earlier
    // version left it.
    bool sql(const QString &database, const QString &statements, QString *error);
    // The cluster's files, for checks that nothing secret lands in them.
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("cluster")); }

private:
    bool run(const QString &tool, const QStringList &arguments, QString *error);

    bool startCluster(QString *error);

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_running = false;
};

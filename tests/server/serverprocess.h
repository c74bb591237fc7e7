#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>

// The reference server as a process of its own on 127.0.0.1, and plain requests to it.
class ServerProcess
{
public:
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QJsonObject json() const;
    };

    // Writes a small content folder (content.json, one version jar) under folder.
    static bool writeContent(const QString &folder);

    ServerProcess();

    // --port 0 with the data and content folders (no --data when `data` is empty), then
    // extra; true once it listens.
    bool start(const QString &data, const QString &content, const QStringList &extra = {});
    // The same in two steps, for servers that should start at the same time.
    bool launch(const QString &data, const QString &content, const QStringList &extra = {});
    bool waitUntilListening();
    // Ends it with SIGTERM; true when it exited cleanly.
    bool stop();
    QString base() const { return m_base; }
    qint64 pid() const { return m_process.processId(); }
    // Its standard error so far (still shown as it comes), and its standard output after
    // the line that says where it listens.
    QByteArray log() const { return m_log; }
    QByteArray output();
    // For a server that should not have started: its exit code once it has ended, else -1.
    int exitCode();

    Answer request(const QByteArray &method,
        const QString &path,
        const QByteArray &body = {},
        const QByteArray &token = {});
    // A new account's session token; empty on failure.
    QByteArray registerUser(const QString &name);

private:
    QProcess m_process;
    QString m_base;
    QByteArray m_log;
    QNetworkAccessManager m_net;
};

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

// One launcher per user at a time: the first listens on a local socket in the user's runtime
// folder, a later start hands its request to it and goes. The socket is not on the network and
// only the user may connect to it.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // A request is one line of at most this many bytes.
    static constexpr qsizetype MAX_REQUEST = 4096;

    // `dir` holds the socket and its lock; the user's runtime folder unless given.
    explicit SingleInstance(const QString &dir = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one launcher and listens. False when another launcher
    // took `request` (one line, no line feed), or when neither could be done, with *error set.
    bool claim(const QByteArray &request, QString *error = nullptr);
    QString socketPath() const { return m_socketPath; }

signals:
    // A later start's request, as it sent it.
    void requested(QByteArray request);

private:
    enum class HandOver {
        NoOne,
        Taken,
        // A launcher holds the socket but did not confirm: its socket is not taken from it.
        NoAnswer,
    };
    HandOver handOver(const QByteArray &request) const;
    void onConnection();

    QString m_dir;
    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTimer;

// One run of the game: the Java process, its output cut into lines with the session's secrets
// masked, and its exit. It deletes itself once the process has ended.
class GameProcess : public QObject
{
    Q_OBJECT

public:
    explicit GameProcess(QObject *parent = nullptr);
    ~GameProcess() override;

    // Logs the command line (secrets masked) and starts the process; false when it did not
    // start, in which case no exit follows.
    bool start(const QString &program,
        const QStringList &arguments,
        const QString &workingDir,
        const QStringList &secrets);

signals:
    void line(QString text);
    void exited(int exitCode);

private:
    struct Output;
    void logOutput(bool read, bool complete);

    QProcess *m_process = nullptr;
    QTimer *m_partialTimer = nullptr;
    std::unique_ptr<Output> m_output;
};

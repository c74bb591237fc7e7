#pragma once

#include <QObject>
#include <QString>

// Placeholder until the versions subsystem lands: the manifest, installs and launches.
class VersionManager : public QObject
{
    Q_OBJECT

public:
    explicit VersionManager(QObject* parent = nullptr);

    void refreshManifest();

signals:
    void manifestReady(bool fromCache);
    void manifestFailed(QString error);
    void downloadProgress(qint64 received, qint64 total);
    void installFinished(QString versionId);
    void installFailed(QString error);
    void gameLog(QString line);
    void gameExited(int exitCode);
};

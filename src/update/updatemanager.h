/*
 * Declares a QObject whose checkForUpdate() returns nothing, which leaves the signals to report a
 * new version, progress, readiness or failure.
 */
#pragma once

#include <QObject>
#include <QString>

// Placeholder until the self-update subsystem lands.
class UpdateManager : public QObject
{
    Q_OBJECT

public:
    explicit UpdateManager(QObject* parent = nullptr);

    void checkForUpdate();

signals:
    void upToDate();
    void updateAvailable(QString newVersion);
    void updateProgress(qint64 received, qint64 total);
    void updateReady(QString newVersion);
    void updateFailed(QString error);
};

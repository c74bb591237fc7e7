#pragma once

#include "base/gameprocess.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
struct JarDownload;

// One installable game version of the manifest.
struct GameVersion
{
    QString id;
    QString url;
    QString sha256;
    QString released;
};

// One news entry of the manifest.
struct NewsItem
{
    QString title;
    QString date;
    QString body;
};

// The version manifest (fetched, cached, parsed), the installation of version jars
// and the launch of the game process.
class VersionManager : public QObject
{
    Q_OBJECT

public:
    explicit VersionManager(QObject *parent = nullptr);

    // Starts one fetch; ends in exactly one manifestReady or manifestFailed.
    void refreshManifest();
    // Replaces both lists when data is a valid manifest.
    bool parseManifest(const QByteArray &data);
    QString manifestCachePath() const;

    const QList<GameVersion> &versions() const { return m_versions; }
    const QList<NewsItem> &news() const { return m_news; }

    QString jarPath(const QString &versionId) const;
    bool isInstalled(const QString &versionId) const;
    // True when the jar is missing or differs from the published digest.
    bool needsInstall(const GameVersion &version) const;
    static QString sha256Hex(const QByteArray &data);

    // Starts the download; ends in exactly one installFinished or installFailed.
    void install(const GameVersion &version);

    // Starts the installed version's jar; false with *error set when it could not start.
    bool launch(const QString &versionId, QString *error, const QList<QString> &args);

    // A transfer that receives nothing for this long fails (default 60 s).
    void setTransferTimeout(int msecs) { m_transferTimeout = msecs; }
    int transferTimeout() const { return m_transferTimeout; }

signals:
    void manifestReady(bool fromCache);
    void manifestFailed(QString error);
    void downloadProgress(qint64 received, qint64 total);
    void installFinished(QString versionId);
    void installFailed(QString error);
    // Every line of every run: the launcher's own, the game's output and its errors.
    void gameLog(QString line, GameProcess::Stream stream);
    void gameExited(int exitCode);
    // The Java process could not be started; no exit follows.
    void gameFailedToStart();

private:
    void failLater(const QString &error);
    // Streams the reply through the digest into the job's file and ends the install.
    void connectJarReply(std::shared_ptr<JarDownload> job, QNetworkReply *reply);

    QNetworkAccessManager *m_network = nullptr;
    QList<GameVersion> m_versions;
    QList<NewsItem> m_news;
    int m_transferTimeout = 60000;
};

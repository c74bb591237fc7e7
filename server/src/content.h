#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

// The published content: game jars, news, launcher builds and a Java runtime
// archive, read from one folder:
//   versions/<id>.jar     a game version (its digest is computed here)
//   content.json          optional: {"versions": [{"id", "released"}], "news": [...],
//                         "launcher"/"launcherLinux"/"launcherArchive": {...}}
//   launcher/<file>       launcher builds that the launcher entries name
//   runtime/<name>        one Java runtime archive (.tar.gz or .zip)
class Content
{
public:
    bool load(const QString &folder, const QString &publicUrl, QString *error);

    QByteArray manifest() const { return m_manifest; }
    // Local file behind a published name, or empty when there is none.
    QString jarFile(const QString &id) const { return m_jars.value(id); }
    QString launcherFile(const QString &name) const { return m_launcherFiles.value(name); }
    QString runtimeFile() const { return m_runtimeFile; }
    QString runtimeName() const { return m_runtimeName; }
    QString runtimeSha256() const { return m_runtimeSha256; }
    qint64 runtimeSize() const { return m_runtimeSize; }

    static QString sha256File(const QString &path);

private:
    QByteArray m_manifest;
    QMap<QString, QString> m_jars;
    QMap<QString, QString> m_launcherFiles;
    QString m_runtimeFile;
    QString m_runtimeName;
    QString m_runtimeSha256;
    qint64 m_runtimeSize = 0;
};

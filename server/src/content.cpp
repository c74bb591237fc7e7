#include "content.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/evp.h>

namespace {

bool isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    return plain.match(name).hasMatch() && name != QLatin1String(".")
        && name != QLatin1String("..");
}

}

QString Content::sha256File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 n = 0;
    while ((n = file.read(block.data(), block.size())) > 0)
        EVP_DigestUpdate(ctx, block.constData(), static_cast<size_t>(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (n < 0)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

bool Content::load(const QString &folder, const QString &publicUrl, QString *error)
{
    const QDir root(folder);
    if (!root.exists()) {
        *error = QStringLiteral("Content folder %1 does not exist").arg(folder);
        return false;
    }
    QJsonObject config;
    QFile configFile(root.filePath(QStringLiteral("content.json")));
    if (configFile.exists()) {
        if (!configFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("Cannot read %1").arg(configFile.fileName());
            return false;
        }
        QJsonParseError parseError {};
        const QJsonDocument doc = QJsonDocument::fromJson(configFile.readAll(), &parseError);
        if (!doc.isObject()) {
            *error = QStringLiteral("%1 is not a JSON object: %2")
                         .arg(configFile.fileName(), parseError.errorString());
            return false;
        }
        config = doc.object();
    }

    const QDir versionsDir(root.filePath(QStringLiteral("versions")));
    const QFileInfoList jars = versionsDir.entryInfoList(
        { QStringLiteral("*.jar") }, QDir::Files, QDir::Name | QDir::Reversed);
    QMap<QString, QFileInfo> available;
    for (const QFileInfo &jar : jars) {
        if (isPlainName(jar.completeBaseName()))
            available.insert(jar.completeBaseName(), jar);
    }

    // The listed order when content.json gives one, else newest name first.
    QJsonArray order = config.value(QLatin1String("versions")).toArray();
    if (!config.value(QLatin1String("versions")).isArray()) {
        for (const QFileInfo &jar : jars) {
            if (available.contains(jar.completeBaseName()))
                order.append(QJsonObject { { QStringLiteral("id"), jar.completeBaseName() } });
        }
    }
    QJsonArray versions;
    for (const QJsonValue &value : order) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        if (!available.contains(id))
            continue;
        const QFileInfo jar = available.value(id);
        const QString digest = sha256File(jar.absoluteFilePath());
        if (digest.isEmpty()) {
            *error = QStringLiteral("Cannot read %1").arg(jar.absoluteFilePath());
            return false;
        }
        QString released = entry.value(QLatin1String("released")).toString();
        if (released.isEmpty())
            released = jar.lastModified().toUTC().date().toString(Qt::ISODate);
        m_jars.insert(id, jar.absoluteFilePath());
        versions.append(QJsonObject {
            { QStringLiteral("id"), id },
            { QStringLiteral("url"),
                QString(publicUrl + QStringLiteral("/versions/")
                    + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QStringLiteral(".jar")) },
            { QStringLiteral("sha256"), digest },
            { QStringLiteral("released"), released },
        });
    }

    QJsonObject manifest;
    manifest.insert(QStringLiteral("versions"), versions);
    manifest.insert(QStringLiteral("news"), config.value(QLatin1String("news")).toArray());

    // Launcher entries name files under launcher/; their address and digest are filled in here.
    const QDir launcherDir(root.filePath(QStringLiteral("launcher")));
    for (const char *key : { "launcher", "launcherLinux", "launcherArchive" }) {
        const QString name = QString::fromLatin1(key);
        if (!config.value(name).isObject())
            continue;
        QJsonObject entry = config.value(name).toObject();
        const QString file = entry.value(QLatin1String("file")).toString();
        if (!file.isEmpty()) {
            if (!isPlainName(file) || !launcherDir.exists(file)) {
                *error = QStringLiteral("Launcher file %1 not found in %2")
                             .arg(file, launcherDir.path());
                return false;
            }
            const QString path = launcherDir.absoluteFilePath(file);
            m_launcherFiles.insert(file, path);
            entry.remove(QStringLiteral("file"));
            entry.insert(
                QStringLiteral("url"), QString(publicUrl + QStringLiteral("/launcher/") + file));
            entry.insert(QStringLiteral("sha256"), sha256File(path));
        }
        manifest.insert(name, entry);
    }
    m_manifest = QJsonDocument(manifest).toJson(QJsonDocument::Indented);

    const QFileInfoList runtimes =
        QDir(root.filePath(QStringLiteral("runtime"))).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &runtime : runtimes) {
        if (!isPlainName(runtime.fileName()) || runtime.fileName().endsWith(QLatin1String(".txt")))
            continue;
        m_runtimeFile = runtime.absoluteFilePath();
        m_runtimeName = runtime.fileName();
        m_runtimeSha256 = sha256File(m_runtimeFile);
        m_runtimeSize = runtime.size();
        break;
    }
    return true;
}

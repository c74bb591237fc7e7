#include "base/settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString KEY_MANIFEST_URL = QStringLiteral("manifestUrl");
const QString KEY_SERVER_URL = QStringLiteral("serverUrl");
const QString KEY_JAVA_PATH = QStringLiteral("javaPath");
const QString KEY_GAME_DIR = QStringLiteral("gameDir");
const QString KEY_LAST_VERSION = QStringLiteral("lastVersion");
const QString KEY_CONSOLE_HEIGHT = QStringLiteral("consoleHeight");
const QString KEY_WINDOW_GEOMETRY = QStringLiteral("windowGeometry");
const QString KEY_LAST_PAGE = QStringLiteral("lastPage");
const QString KEY_AFTER_PLAY = QStringLiteral("afterPlay");
// The stored words of Settings::AfterPlay, in its order.
const char *const AFTER_PLAY_WORDS[] = { "keep", "minimise", "hide" };

QString serverRoot()
{
    return QStringLiteral(TARNWICK_SERVER_ROOT);
}

// Opens the QSettings only after its file exists at 0600: QSettings rewrites the
// file through QSaveFile, which keeps the permissions of the file it replaces.
QString preparedFileName()
{
    const QString path = QSettings(QSettings::NativeFormat,
        QSettings::UserScope,
        QStringLiteral("Tarnwick"),
        QStringLiteral("Launcher"))
                             .fileName();
    Settings::makePrivate(path);
    return path;
}

}

Settings &Settings::get()
{
    static Settings instance;
    return instance;
}

Settings::Settings()
    : m_settings(preparedFileName(), QSettings::NativeFormat)
{
}

void Settings::makePrivate(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    } else {
        ::chmod(native.constData(), 0600);
    }
}

QString Settings::fileName() const
{
    return m_settings.fileName();
}

void Settings::sync()
{
    // Recreated 0600 first should something have removed the file meanwhile.
    makePrivate(m_settings.fileName());
    m_settings.sync();
    makePrivate(m_settings.fileName());
}

QString Settings::stringValue(const QString &key, const QString &fallback) const
{
    // A second writer (the profile store) may have changed the file meanwhile.
    m_settings.sync();
    if (!m_settings.contains(key))
        return fallback;
    return m_settings.value(key).toString();
}

void Settings::write(const QString &key, const QString &value)
{
    // What is stored already is not written again: every write locks, rewrites and flushes the
    // file.
    m_settings.sync();
    if (m_settings.contains(key) && m_settings.value(key).toString() == value)
        return;
    m_settings.setValue(key, value);
    sync();
}

QString Settings::manifestUrl() const
{
    return stringValue(KEY_MANIFEST_URL, serverRoot() + QStringLiteral("/manifest.json"));
}

QString Settings::serverUrl() const
{
    return stringValue(KEY_SERVER_URL, serverRoot());
}

QString Settings::javaPath() const
{
    return stringValue(KEY_JAVA_PATH, QStringLiteral("java"));
}

QString Settings::defaultGameDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/game");
}

QString Settings::gameDir() const
{
    if (m_settings.sync(), m_settings.contains(KEY_GAME_DIR))
        return m_settings.value(KEY_GAME_DIR).toString();
    return defaultGameDir();
}

QString Settings::resolvedGameDir() const
{
    // The game runs with this folder as its working directory, so a relative path would be
    // taken twice over; an empty one would put every file at the filesystem's root.
    const QString text = gameDir();
    if (text.trimmed().isEmpty())
        return defaultGameDir();
    const QString home = QDir::homePath();
    if (text == QLatin1String("~"))
        return home;
    if (text.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(home + text.mid(1));
    if (QDir::isRelativePath(text))
        return QDir::cleanPath(home + QLatin1Char('/') + text);
    return text;
}

QString Settings::lastVersion() const
{
    return stringValue(KEY_LAST_VERSION);
}

int Settings::consoleHeight() const
{
    bool ok = false;
    const int height = stringValue(KEY_CONSOLE_HEIGHT).toInt(&ok);
    return ok && height > 0 ? height : 0;
}

Settings::AfterPlay Settings::afterPlay() const
{
    const QString word = stringValue(KEY_AFTER_PLAY);
    for (int i = 0; i < int(std::size(AFTER_PLAY_WORDS)); ++i) {
        if (word == QLatin1String(AFTER_PLAY_WORDS[i]))
            return static_cast<AfterPlay>(i);
    }
    return AfterPlay::KeepOpen;
}

void Settings::setAfterPlay(AfterPlay choice)
{
    write(KEY_AFTER_PLAY, QString::fromLatin1(AFTER_PLAY_WORDS[static_cast<int>(choice)]));
}

void Settings::setManifestUrl(const QString &value)
{
    write(KEY_MANIFEST_URL, value);
}

void Settings::setServerUrl(const QString &value)
{
    write(KEY_SERVER_URL, value);
}

void Settings::setJavaPath(const QString &value)
{
    write(KEY_JAVA_PATH, value);
}

void Settings::setGameDir(const QString &value)
{
    write(KEY_GAME_DIR, value);
}

void Settings::setLastVersion(const QString &value)
{
    write(KEY_LAST_VERSION, value);
}

void Settings::setConsoleHeight(int height)
{
    write(KEY_CONSOLE_HEIGHT, QString::number(height));
}

QByteArray Settings::windowGeometry() const
{
    m_settings.sync();
    return m_settings.value(KEY_WINDOW_GEOMETRY).toByteArray();
}

void Settings::setWindowGeometry(const QByteArray &geometry)
{
    m_settings.setValue(KEY_WINDOW_GEOMETRY, geometry);
    sync();
}

QString Settings::lastPage() const
{
    return stringValue(KEY_LAST_PAGE);
}

void Settings::setLastPage(const QString &page)
{
    write(KEY_LAST_PAGE, page);
}

QVariant Settings::value(const QString &key, const QVariant &fallback) const
{
    m_settings.sync();
    return m_settings.value(key, fallback);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
    sync();
}

void Settings::remove(const QString &key)
{
    m_settings.remove(key);
    sync();
}

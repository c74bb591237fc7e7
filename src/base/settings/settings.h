#pragma once

#include <QSettings>
#include <QString>

// The launcher's persistent settings, one INI file (Tarnwick/Launcher.conf in the configuration
// folder) kept at mode 0600. The signed-in account shares the file through SessionStore.
class Settings
{
public:
    static Settings &get();

    QString manifestUrl() const;
    QString serverUrl() const;
    QString javaPath() const;
    // The game directory as typed, as the settings page shows it.
    QString gameDir() const;
    // The folder every path of the game is built on: "~" and "~/..." in the home folder, a
    // relative path below the home folder, an empty one the default game directory.
    QString resolvedGameDir() const;
    QString lastVersion() const;
    // The console's height in pixels as the player left it; 0 when never set.
    int consoleHeight() const;
    // What the window does once PLAY has started the game.
    enum class AfterPlay {
        KeepOpen,
        Minimise,
        // Hidden until the game closes.
        Hide,
    };
    // KeepOpen when unset or not one of the stored words.
    AfterPlay afterPlay() const;
    void setAfterPlay(AfterPlay choice);

    void setManifestUrl(const QString &value);
    void setServerUrl(const QString &value);
    void setJavaPath(const QString &value);
    void setGameDir(const QString &value);
    void setLastVersion(const QString &value);
    void setConsoleHeight(int height);

    // The main window's geometry as QWidget::saveGeometry() gives it, and the name of the page
    // it showed; empty when never saved.
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);
    QString lastPage() const;
    void setLastPage(const QString &page);

    // Raw access for the other owners of keys in the same file (the profile and session
    // stores).
    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    QString fileName() const;

    // Creates `path` if missing and narrows it to owner read/write. The file is
    // created 0600 from the start, so it never exists with wider bits.
    static void makePrivate(const QString &path);

    // Writes pending changes and restores mode 0600.
    void sync();

private:
    Settings();
    static QString defaultGameDir();
    QString stringValue(const QString &key, const QString &fallback = {}) const;
    void write(const QString &key, const QString &value);

    mutable QSettings m_settings;
};

#pragma once

#include "base/profiles/launchprofile.h"

#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QString>

// Arguments the launcher sets itself; extra JVM arguments naming one are dropped.
inline constexpr QLatin1String LOCKED_ARGS[] = {
    QLatin1String("--username"),
    QLatin1String("--uuid"),
    QLatin1String("--token"),
    QLatin1String("--authserver"),
    QLatin1String("--online-mode"),
    QLatin1String("--offline"),
    QLatin1String("--port"),
    QLatin1String("--server-id"),
    QLatin1String("-jar"),
    QLatin1String("-cp"),
    QLatin1String("-classpath"),
    QLatin1String("--module-path"),
    QLatin1String("--add-modules"),
    QLatin1String("-Xms"),
    QLatin1String("-Xmx"),
    QLatin1String("-Xss"),
    QLatin1String("-XX:VMThreadStackSize"),
    // The long names of the heap and stack sizes, and a file of further options.
    QLatin1String("-XX:MaxHeapSize"),
    QLatin1String("-XX:InitialHeapSize"),
    QLatin1String("-XX:ThreadStackSize"),
    QLatin1String("-XX:VMOptionsFile"),
};

// The process-wide store of launch profiles, kept as one JSON document under
// "profiles" in the launcher's settings file, plus the selector's active entry.
class ProfileManager : public QObject
{
    Q_OBJECT

public:
    static ProfileManager &get();

    // In insertion order; edits keep their place.
    const QList<LaunchProfile> &profiles() const { return m_profiles; }

    // The first profile named exactly `name`, or null. Valid until the list changes.
    const LaunchProfile *find(const QString &name) const;

    // Validates and stores `profile`, replacing the one stored as `oldName` (empty for
    // a new profile). On failure nothing changes and `*error` holds the reason.
    bool save(const LaunchProfile &profile, const QString &oldName, QString *error = nullptr);
    bool remove(const QString &name);

    // A profile name or "version:" + id, read from the file on each call.
    QString activeProfile() const;
    void setActiveProfile(const QString &name);

    static bool isLockedArg(const QString &arg);
    // The memory options followed by the extra arguments that are not locked.
    QList<QString> jvmArgsFor(const LaunchProfile &profile) const;

private:
    ProfileManager();
    Q_DISABLE_COPY_MOVE(ProfileManager)
    // The fuzz target reloads the stored value for every input.
    friend struct ProfileStoreReload;

    void load();
    void persist();

    QList<LaunchProfile> m_profiles;
};

#include "gui/versionlabel.h"

#include "base/versionmanager.h"

#include <QCoreApplication>

namespace {

const char *const VERSION_PREFIX = "version:";

}

QString versionEntry(const QString &id)
{
    return QLatin1String(VERSION_PREFIX) + id;
}

QString versionOfEntry(const QString &entry)
{
    const QLatin1String prefix(VERSION_PREFIX);
    return entry.startsWith(prefix) ? entry.mid(prefix.size()) : QString();
}

QString versionLabel(const VersionManager &versions, const GameVersion &version)
{
    if (!versions.isInstalled(version.id))
        return version.id;
    return version.id
        + (versions.needsInstall(version)
                ? QCoreApplication::translate("VersionLabel", "  (update available)")
                : QCoreApplication::translate("VersionLabel", "  (installed)"));
}

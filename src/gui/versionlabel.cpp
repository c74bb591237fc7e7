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
    switch (versions.installState(version)) {
    case VersionManager::InstallState::Missing:
        break;
    case VersionManager::InstallState::Current:
        return version.id + QCoreApplication::translate("VersionLabel", "  (installed)");
    case VersionManager::InstallState::Outdated:
        return version.id + QCoreApplication::translate("VersionLabel", "  (update available)");
    case VersionManager::InstallState::Damaged:
        return version.id
            + QCoreApplication::translate("VersionLabel", "  (damaged - will download again)");
    }
    return version.id;
}

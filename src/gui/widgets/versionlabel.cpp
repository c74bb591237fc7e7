#include "gui/widgets/versionlabel.h"

#include "base/versions/versionmanager.h"

#include <QComboBox>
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
    // Until the jar's check comes back the mark would be a guess: the id alone.
    const std::optional<VersionManager::InstallState> state = versions.installState(version);
    switch (state.value_or(VersionManager::InstallState::Missing)) {
    case VersionManager::InstallState::Missing:
        break;
    case VersionManager::InstallState::Current:
        return QCoreApplication::translate("VersionLabel", "%1  (installed)").arg(version.id);
    case VersionManager::InstallState::Outdated:
        return QCoreApplication::translate("VersionLabel", "%1  (update available)")
            .arg(version.id);
    case VersionManager::InstallState::Damaged:
        return QCoreApplication::translate("VersionLabel", "%1  (damaged - will download again)")
            .arg(version.id);
    }
    return version.id;
}

void relabelVersion(
    QComboBox *box, const VersionManager &versions, const QString &id, const QString &data)
{
    const int index = box->findData(data, Qt::UserRole);
    if (index < 0)
        return;
    for (const GameVersion &version : versions.versions()) {
        if (version.id == id) {
            box->setItemText(index, versionLabel(versions, version));
            return;
        }
    }
}

/*
 * Converts between version ids and prefixed entry keys, and builds the label a version shows in a
 * selector, including its install state.
 */
#include "gui/versionlabel.h"

#include "base/versionmanager.h"

#include <QComboBox>
#include <QCoreApplication>

namespace {

const char *const VERSION_PREFIX = "version:";

}

QString versionEntry(const QString &id)
{
    return QLatin1String(VERSION_PREFIX) + id;
}

// "version:1.2" gives "1.2". An entry without the prefix gives an empty string, so callers can
// tell other kinds of entry apart.
QString versionOfEntry(const QString &entry)
{
    const QLatin1String prefix(VERSION_PREFIX);
    return entry.startsWith(prefix) ? entry.mid(prefix.size()) : QString();
}

QString versionLabel(const VersionManager &versions, const GameVersion &version)
{
    if (!versions.isInstalled(version.id))
        return version.id;
    // Until the jar's check comes back the mark would be a guess: the id alone.
    const std::optional<bool> needsInstall = versions.needsInstall(version);
    if (!needsInstall)
        return version.id;
    return version.id
        + (*needsInstall ? QCoreApplication::translate("VersionLabel", "  (update available)")
                         : QCoreApplication::translate("VersionLabel", "  (installed)"));
}

// Changes only the text of the entry whose user data equals data, leaving selection and order
// alone. If the entry or the id is not found, nothing changes.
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

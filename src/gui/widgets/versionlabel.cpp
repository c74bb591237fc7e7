/*
 * Turns version ids into selector entries and back, and words an id's label from the installer's
 * state. relabelVersion() finds an item by its data rather than its text, so the mark can change
 * while the entry stays the same.
 */
#include "gui/widgets/versionlabel.h"

#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"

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
    // "version:1.20" gives "1.20"; an entry without the prefix gives a null string.
    return entry.startsWith(prefix) ? entry.mid(prefix.size()) : QString();
}

QString versionLabel(const VersionInstaller &installer, const GameVersion &version)
{
    // Until the jar's check comes back the mark would be a guess: the id alone.
    const std::optional<VersionInstaller::InstallState> state = installer.installState(version);
    // A state not yet known is treated as Missing, so both end at the bare id.
    switch (state.value_or(VersionInstaller::InstallState::Missing)) {
    case VersionInstaller::InstallState::Missing:
        break;
    case VersionInstaller::InstallState::Current:
        return QCoreApplication::translate("VersionLabel", "%1  (installed)").arg(version.id);
    case VersionInstaller::InstallState::Outdated:
        return QCoreApplication::translate("VersionLabel", "%1  (update available)")
            .arg(version.id);
    case VersionInstaller::InstallState::Damaged:
        return QCoreApplication::translate("VersionLabel", "%1  (damaged - will download again)")
            .arg(version.id);
    }
    return version.id;
}

void relabelVersion(QComboBox *box,
    const ManifestStore &manifest,
    const VersionInstaller &installer,
    const QString &id,
    const QString &data)
{
    const int index = box->findData(data, Qt::UserRole);
    // The box may not hold this entry. An id absent from the manifest likewise leaves the item's
    // text as it was.
    if (index < 0)
        return;
    for (const GameVersion &version : manifest.versions()) {
        if (version.id == id) {
            box->setItemText(index, versionLabel(installer, version));
            return;
        }
    }
}

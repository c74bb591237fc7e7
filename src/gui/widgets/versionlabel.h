#pragma once

#include <QString>

class QComboBox;
struct GameVersion;
class ManifestStore;
class VersionInstaller;

// The selector's entry for a version: "version:<id>".
QString versionEntry(const QString &id);
// The version id an entry names, or empty when it names a profile.
QString versionOfEntry(const QString &entry);
// The version's id, marked when a jar is present.
QString versionLabel(const VersionInstaller &installer, const GameVersion &version);
// Renews the text of the box's item whose data is data with the version id's label, once its
// mark is known.
void relabelVersion(QComboBox *box,
    const ManifestStore &manifest,
    const VersionInstaller &installer,
    const QString &id,
    const QString &data);

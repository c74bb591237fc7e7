/*
 * Hands the parent to QObject; refreshManifest() returns without emitting a signal.
 */
#include "versionmanager.h"

VersionManager::VersionManager(QObject* parent)
    : QObject(parent)
{
}

void VersionManager::refreshManifest() { }

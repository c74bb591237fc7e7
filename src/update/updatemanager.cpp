/*
 * Hands the parent to QObject; checkForUpdate() returns without emitting a signal.
 */
#include "updatemanager.h"

UpdateManager::UpdateManager(QObject* parent)
    : QObject(parent)
{
}

void UpdateManager::checkForUpdate() { }

#pragma once

#include "base/versions/versionmanager.h"

#include <QSignalSpy>

#include <optional>

// needsInstall once it has an answer: waits for the background check of a jar without a
// matching record. None when no answer comes within timeout.
inline std::optional<bool> settledNeedsInstall(
    VersionManager &manager, const GameVersion &version, int timeout = 20000)
{
    QSignalSpy known(&manager, &VersionManager::installStateKnown);
    std::optional<bool> answer = manager.needsInstall(version);
    while (!answer) {
        if (known.isEmpty() && !known.wait(timeout))
            return std::nullopt;
        known.clear();
        answer = manager.needsInstall(version);
    }
    return answer;
}

#pragma once

#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"

#include <QSignalSpy>

#include <optional>

// needsInstall once it has an answer: waits for the background check of a jar without a
// matching record. None when no answer comes within timeout.
inline std::optional<bool> settledNeedsInstall(
    VersionInstaller &installer, const GameVersion &version, int timeout = 20000)
{
    QSignalSpy known(&installer, &VersionInstaller::installStateKnown);
    std::optional<bool> answer = installer.needsInstall(version);
    while (!answer) {
        if (known.isEmpty() && !known.wait(timeout))
            return std::nullopt;
        known.clear();
        answer = installer.needsInstall(version);
    }
    return answer;
}

#pragma once

#include "base/profiles/launchprofile.h"

// A launch profile with the given fields, for tests.
inline LaunchProfile profile(const QString &name,
    const QString &version = QString(),
    int xms = 512,
    int xmx = 2048,
    const QString &extra = QString())
{
    LaunchProfile p;
    p.name = name;
    p.version = version;
    p.xms = xms;
    p.xmx = xmx;
    p.extraJvmArgs = extra;
    return p;
}

#pragma once

#include <QString>

// One named set of launch choices: the game version and how to start its JVM.
struct LaunchProfile
{
    QString name;
    QString version;
    int xms = 512; // initial heap in MB
    int xmx = 2048; // maximum heap in MB
    QString extraJvmArgs; // blank-separated, no quoting
};

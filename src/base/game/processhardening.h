#pragma once

// What the launcher does to itself at start-up so that the session it holds stays its own.
class ProcessHardening
{
public:
    // Marks the process non-dumpable: no core file, and no ptrace or /proc/<pid>/mem access
    // by other processes of the same user. Processes it starts are not affected. False when
    // the kernel refused.
    static bool apply();
    static bool isDumpable();
};

#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

// Set-up shared by the fuzz targets: isolated HOME and XDG folders, the launcher's identity and
// the Qt application object, made once in LLVMFuzzerInitialize before any input runs.
namespace FuzzEnv {

enum class App { Core, Widgets };

void init(App app);

// A folder of the isolated temporary tree, created on first use.
QString dir(const char *name);

// Reports a broken invariant and aborts, so libFuzzer keeps the input like a crash.
[[noreturn]] void fail(const char *condition, const char *file, int line, const QString &detail);

// Runs the event loop until done() holds or msecs pass; returns done().
template <typename Done> bool waitFor(Done done, int msecs = 5000)
{
    QDeadlineTimer deadline(msecs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

}

#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzEnv::fail(#condition, __FILE__, __LINE__, QString(__VA_ARGS__));                   \
    } while (false)

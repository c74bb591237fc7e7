#include "base/game/processhardening.h"
#include "testenv.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;

// 0 when a child may open path, otherwise its errno (or 127 when the child did not run).
int childOpens(const char *path)
{
    const pid_t child = ::fork();
    if (child < 0)
        return 127;
    if (child == 0) {
        const int fd = ::open(path, O_RDONLY);
        ::_exit(fd >= 0 ? 0 : (errno & 0x7f));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 127;
    return WEXITSTATUS(status);
}

// Runs in a process of its own (not root, so the kernel's checks apply): whether another
// process of the same user reads its environment before and after the hardening.
[[noreturn]] void probeAsUser()
{
    // Changing the uid leaves a process non-dumpable; back to how any program starts.
    if (::geteuid() == 0
        && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0
            || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0))
        ::_exit(100);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(::getpid()));
    const int before = childOpens(path);
    if (!ProcessHardening::apply())
        ::_exit(101);
    const int after = childOpens(path);
    ::_exit((before == 0 ? 0 : 1) | (after == EACCES ? 0 : 2));
}

}

// The launcher's start-up hardening: what the kernel refuses once it has run.
class TestProcessHardening : public QObject
{
    Q_OBJECT

private slots:
    void sameUserCannotRead();
    void appliesToThisProcess();
};

void TestProcessHardening::sameUserCannotRead()
{
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        probeAsUser();
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    QVERIFY2(code != 100, "could not drop root for the probe");
    QVERIFY2(code != 101, "prctl refused");
    QVERIFY2(!(code & 1), "the probe's environment was unreadable even before the hardening");
    QVERIFY2(!(code & 2), "another process of the user still reads the environment");
}

void TestProcessHardening::appliesToThisProcess()
{
    QVERIFY(ProcessHardening::isDumpable());
    QVERIFY(ProcessHardening::apply());
    QVERIFY(!ProcessHardening::isDumpable());
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

TARNWICK_TEST_GUILESS_MAIN(TestProcessHardening)
#include "tst_processhardening.moc"

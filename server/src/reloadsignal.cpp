#include "reloadsignal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include <QtGlobal>

namespace {

// Tells a request from any other SIGHUP that carries a value.
constexpr int MARK = 0x54524c44;
constexpr int PUBLISHED = 1;
constexpr int KEPT = 2;

qint64 millisecondsNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Only a tarnwick-server is ever sent the request, never a process that happens to have
// that id.
bool isServer(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *comm = std::fopen(path, "re");
    if (!comm)
        return false;
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    return read && std::strcmp(name, "tarnwick-server\n") == 0;
}

}

namespace ReloadSignal {

int request(pid_t pid, int seconds, const char **problem)
{
    if (pid <= 1 || !isServer(pid)) {
        *problem = "that process is not a tarnwick-server";
        return 2;
    }
    // Blocked before asking, so an answer that comes at once is not lost.
    sigset_t answers;
    sigemptyset(&answers);
    sigaddset(&answers, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &answers, nullptr);
    sigval value {};
    value.sival_int = MARK;
    if (sigqueue(pid, SIGHUP, value) != 0) {
        *problem = std::strerror(errno);
        return 2;
    }
    const qint64 deadline = millisecondsNow() + qint64(seconds) * 1000;
    for (qint64 left = deadline - millisecondsNow(); left > 0;
         left = deadline - millisecondsNow()) {
        const timespec wait { static_cast<time_t>(left / 1000),
            static_cast<long>(left % 1000) * 1000000 };
        siginfo_t info {};
        const int received = sigtimedwait(&answers, &info, &wait);
        // Any other SIGUSR1 is not the answer.
        if (received == SIGUSR1 && info.si_code == SI_QUEUE && info.si_pid == pid)
            return info.si_value.sival_int == PUBLISHED ? 0 : 1;
        if (received < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    *problem = "the server did not answer in time";
    return 2;
}

void answer(const siginfo_t &info, bool published)
{
    if (info.si_code != SI_QUEUE || info.si_value.sival_int != MARK || info.si_pid <= 1)
        return;
    sigval value {};
    value.sival_int = published ? PUBLISHED : KEPT;
    sigqueue(info.si_pid, SIGUSR1, value);
}

}

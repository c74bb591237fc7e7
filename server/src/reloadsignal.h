#pragma once

#include <csignal>
#include <sys/types.h>

// `tarnwick-server reload PID` asks a running server to publish its content again and
// waits for the verdict, so systemd's ExecReload fails when the server kept its manifest.
// The request is a queued SIGHUP carrying a mark; the server answers the sender with a queued
// SIGUSR1. A plain SIGHUP (kill -HUP) rebuilds too, with no answer.
namespace ReloadSignal {

// Sends the request and waits up to `seconds` for the answer: 0 when the server published,
// 1 when it kept its manifest (its log says why), 2 when it could not be asked or did not
// answer; `problem` then says why.
int request(pid_t pid, int seconds, const char **problem);
// Whether the SIGHUP came from request(); answers it with the verdict if so.
void answer(const siginfo_t &info, bool published);

}

#pragma once

// Asks a thread of this process whether it has an alternate signal stack (without one, a
// stack overflow of that thread ends the process before any handler can run): a signal sent
// to the thread runs a handler there, which reads its own setting and answers through a pipe.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "Platform/UniqueFd.h"

namespace Testing {

namespace details {

inline int g_probeAnswer = -1;  // the pipe's write end while a probe runs

inline void AnswerProbe(int) {
    stack_t stack{};
    const char answer = ::sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) == 0 ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = ::write(g_probeAnswer, &answer, 1);
}

}  // namespace details

// The first thread of this process with that kernel name; 0 when none.
inline pid_t FindThreadNamed(const std::string& wanted) {
    pid_t found = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid <= 0) continue;
            std::string name;
            std::getline(std::ifstream("/proc/self/task/" + std::string(entry->d_name) + "/comm"), name);
            if (name == wanted) {
                found = tid;
                break;
            }
        }
        ::closedir(tasks);
    }
    return found;
}

// Whether the thread runs its signal handlers on an alternate stack; empty when it did not
// answer within five seconds. One probe at a time; uses SIGUSR2 meanwhile.
inline std::optional<bool> HasSignalStack(pid_t tid) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const Platform::UniqueFd answer(ends[0]);
    const Platform::UniqueFd answerEnd(ends[1]);
    details::g_probeAnswer = answerEnd.Get();
    struct sigaction probe {};
    struct sigaction previous {};
    probe.sa_handler = details::AnswerProbe;
    ::sigemptyset(&probe.sa_mask);
    ::sigaction(SIGUSR2, &probe, &previous);
    std::optional<bool> result;
    if (::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2) == 0) {
        pollfd ready{answer.Get(), POLLIN, 0};
        char byte = 0;
        if (::poll(&ready, 1, 5000) == 1 && ::read(answer.Get(), &byte, 1) == 1) result = byte == 'y';
    }
    ::sigaction(SIGUSR2, &previous, nullptr);
    return result;
}

}  // namespace Testing

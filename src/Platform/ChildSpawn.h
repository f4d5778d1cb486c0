#pragma once

// The one way this program starts a child process. Every launcher goes through it, so the
// safety defaults cannot differ from one launcher to the next:
// - the program is started by its path (never searched along PATH, never through a shell)
//   with an argument vector and exactly the given environment;
// - the child inherits no descriptor above 2 but the one it is passed, whatever this process
//   left without close-on-exec (Asio's sockets, for one); a standard stream that is closed here is
//   opened on /dev/null there, so the child's own files never land on 0, 1 or 2;
// - it starts with default signal dispositions and an empty signal mask;
// - a start that fails before the program runs (a missing or non-executable program, a
//   refused account switch, an unusable folder) comes back as an error, never as a child;
// - the child is always reaped: the ProcInfo hands it to the child reaper when dropped.
// The call returns once the program runs or the start has failed.
//
// Usage:
//   Platform::ChildSpec childSpec;
//   childSpec.m_program = "/usr/bin/xdg-open";
//   childSpec.m_argv = {"xdg-open", file.native()};
//   childSpec.m_env = Platform::CurrentEnvironment();
//   childSpec.m_stdFds[1] = pipeWriteEnd.Get();   // optional: the child's output into a pipe
//   Platform::SpawnResult child = Platform::SpawnChild(childSpec);
//   if (!child) return Fail(child.Err().ToWString());
//   const std::optional<Platform::ChildExit> ended = Platform::WaitChildExit(*child, 3000);

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/LinuxImpl/ProcInfo.h"
#include "Platform/WaitForever.h"
#include "Utils/Result.h"

namespace Platform {

// An account to run the child under (needs root): supplementary groups, group and user.
struct ChildAccount {
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<gid_t> m_groups;
};

struct ChildSpec {
    std::filesystem::path m_program;        // the file to run
    std::vector<std::string> m_argv;        // argv[0] first; empty: the program path alone
    std::vector<std::string> m_env;         // "name=value" texts: the child's whole environment
    std::filesystem::path m_folder;         // the child's working folder; empty: this process's
    std::optional<ChildAccount> m_account;  // taken on after the descriptors are settled
    bool m_newSession = false;              // its own session, without a controlling terminal
    bool m_nullStreams = false;             // standard streams on /dev/null instead of shared
    // Descriptors of this process that become the child's standard input, output and
    // error; -1 leaves that stream as above. The caller keeps its own descriptors.
    std::array<int, 3> m_stdFds{-1, -1, -1};
    // A descriptor of this process that becomes the child's descriptor 3 (without close-on-
    // exec), the one it inherits above 2; -1: none. The caller keeps its own.
    int m_passedFd = -1;
    // The child takes on this process's nice and policy, except batch scheduling
    // (Platform::SetCurrentThreadBatch), which it gets only where this is set: a process that
    // runs batch passes it on to the processes that carry its own work, never to a program
    // that only happens to be started from one (a media engine's threads would wait a turn on
    // every wake-up). Otherwise such a child starts under the ordinary policy (SCHED_OTHER).
    bool m_keepBatch = false;
};

// Why a start failed: the system's error number (EINVAL for a text holding a NUL).
struct SpawnError {
    int m_code = 0;
    // The system's text for the number.
    std::wstring ToWString() const;
    bool operator==(const SpawnError&) const = default;
};

using SpawnResult = Utils::ResultTx<Win32::ProcInfo, SpawnError, 0>;

[[nodiscard]] SpawnResult SpawnChild(const ChildSpec& childSpec);

// This process's environment as "name=value" texts, for a child that inherits it.
std::vector<std::string> CurrentEnvironment();

// Keeps a thread at this process's nice and policy from now on, which starts the children
// asked for by a thread with a higher nice (one below normal priority) where they could not
// lower it again (an unprivileged process without a nice limit that allows it): so they run
// at the process's nice, as SpawnChild promises. Once, on the main thread at the start,
// before any thread changes its priority.
void KeepChildStarter();

// How a child ended: its exit code, or the number of the signal that ended it.
struct ChildExit {
    bool m_signaled = false;
    int m_code = 0;
};

// Waits up to timeoutMs (c_waitForever: no limit) for the child to end, then reaps it and
// says how it ended; nothing while it runs on. Once reaped, a child reports nothing more.
[[nodiscard]] std::optional<ChildExit> WaitChildExit(const Win32::ProcInfo& child, std::uint32_t timeoutMs);

}  // namespace Platform

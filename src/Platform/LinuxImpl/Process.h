#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "Platform/UniqueFd.h"

namespace Win32 {

// Owns a process descriptor (pidfd): it keeps naming the same process even after its
// pid is reused, and becomes readable when the process ends.
class Process {
public:
    // Opens the process; throws "Win LastError for 'OpenProcess': ..." when it cannot.
    explicit Process(pid_t pid);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }
    int Handle() const { return m_fd.Get(); }

    // False once the process has ended.
    bool IsRunning() const;

    // The file name of the process's executable without its folder; nothing when it
    // cannot be read (another user's process, a kernel thread, an ended process).
    std::optional<std::wstring> ModuleBaseNameImpl() const;

private:
    pid_t m_pid;
    Platform::UniqueFd m_fd;
};

}  // namespace Win32

#pragma once

#include <sys/types.h>

#include "Platform/UniqueFd.h"

namespace Win32 {

// A started child: its process descriptor (pidfd) and ids (the main thread's id is the
// process id). The only owner of the descriptor: when the owner goes, the child is reaped
// once it ends and the descriptor closed.
class ProcInfo {
public:
    ProcInfo() = default;
    // Takes the process descriptor over.
    ProcInfo(int pidfd, pid_t pid) : m_hProcess(pidfd), m_processId(pid) {}
    ~ProcInfo();
    ProcInfo(ProcInfo&& other) noexcept;
    ProcInfo& operator=(ProcInfo&& other) noexcept;
    ProcInfo(const ProcInfo&) = delete;
    ProcInfo& operator=(const ProcInfo&) = delete;

    int ProcessHandle() const { return m_hProcess.Get(); }
    pid_t ProcessId() const { return m_processId; }
    pid_t ThreadId() const { return m_processId; }

    // Gives the descriptor to the caller, who then reaps the child.
    [[nodiscard]] Platform::UniqueFd Release();

private:
    Platform::UniqueFd m_hProcess;
    pid_t m_processId = 0;
};

}  // namespace Win32

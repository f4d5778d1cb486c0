#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/WaitForever.h"
#include "Utils/IBasicInterface.h"

namespace Win32 {
class ProcInfo;
}

namespace Platform {

// A child's whole environment: (name, value) pairs in order; an empty name gives the
// entry "=value".
using EnvList = std::vector<std::pair<std::string, std::string>>;

// A started child process. Dropping the last reference neither waits for nor ends the
// child; it lives on and is reaped when it ends.
class IProcExec : public Utils::IBasicInterface {
public:
    IProcExec() = default;
    IProcExec(const IProcExec&) = delete;
    IProcExec& operator=(const IProcExec&) = delete;

    // True once the process has ended (c_waitForever: no time limit).
    [[nodiscard]] virtual bool Wait(std::uint32_t timeoutMs) = 0;
    // How the process ended, once a Wait has seen it end: its exit code, or 128 + the number
    // of the signal that ended it (as a shell tells it); none before, or when it was reaped
    // elsewhere.
    [[nodiscard]] virtual std::optional<int> ExitCode() = 0;
    // Kills the process; empty on success, else the system's text of the failure.
    virtual std::wstring Terminate() = 0;
};

struct [[nodiscard]] ProcExecResult {
    std::wstring m_error;  // empty on success
    boost::shared_ptr<IProcExec> m_proc;
    std::uint32_t m_pid = 0;
};

// The child's standard input, output and error.
enum class ChildStreams {
    Shared,  // this process's own
    Null,    // /dev/null: a child of a process whose streams are someone else's (a service's journal)
};

// Starts app (no search along PATH) with the arguments as its argument vector and exactly
// the given environment, in the current folder, with the standard streams as asked and no
// other descriptor inherited. A failed start is reported in the result, never thrown.
ProcExecResult StartProcExec(const std::wstring& app, const std::vector<std::wstring>& args, EnvList env,
                             ChildStreams streams = ChildStreams::Shared);

// Wraps a child that other code started; the object owns it from then on.
boost::shared_ptr<IProcExec> CreateProcExec(Win32::ProcInfo&& pi);

}  // namespace Platform

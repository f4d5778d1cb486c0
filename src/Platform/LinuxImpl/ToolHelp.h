#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ESS/Exceptions.h"

namespace Win32 {

// A snapshot that could not be taken or read; its text is always "ToolHelpException".
class ToolHelpException : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// What a snapshot takes a picture of.
constexpr std::uint32_t c_snapProcess = 0x2;
constexpr std::uint32_t c_snapThread = 0x4;

struct ProcessEntry {
    std::uint32_t m_processId = 0;
    std::uint32_t m_parentProcessId = 0;
    std::uint32_t m_threadCount = 0;
    std::wstring m_exeFile;  // the executable's file name, or the process's short name
};

struct ThreadEntry {
    std::uint32_t m_threadId = 0;
    std::uint32_t m_ownerProcessId = 0;
};

using ProcessList = std::vector<ProcessEntry>;
using ThreadList = std::vector<ThreadEntry>;

namespace ToolHelp {

// A picture of the host's processes and threads (from /proc) at one moment; never
// refreshed. Each list is built once, on first request.
class Snapshot {
public:
    // flags: c_snapProcess and/or c_snapThread; the process id is not used (every
    // process is in the picture). Throws ToolHelpException when /proc cannot be read.
    Snapshot(std::uint32_t flags, std::uint32_t processId);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Throw ToolHelpException when the picture holds no such records.
    const ProcessList& GetProcessList();
    // Every thread of the host; filter by the owner to get one process's threads.
    const ThreadList& GetThreadList();

private:
    struct Picture;
    std::unique_ptr<Picture> m_picture;
    std::unique_ptr<ProcessList> m_processes;
    std::unique_ptr<ThreadList> m_threads;
};

}  // namespace ToolHelp

// The fields of a /proc/<pid>/stat line that the snapshot uses.
struct ProcStat {
    std::uint32_t m_pid = 0;
    std::string m_comm;
    char m_state = '?';
    std::uint32_t m_ppid = 0;
    std::uint32_t m_threads = 0;
};
std::optional<ProcStat> ParseProcStat(std::string_view line);

// The parent of the running process, as it was when the process started (after its
// parent ends the process is re-parented); nothing when it had none.
std::optional<std::uint32_t> GetParentProcessId();

}  // namespace Win32

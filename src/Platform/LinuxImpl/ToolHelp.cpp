/*
 * Reads /proc to describe the host's processes and threads. The Snapshot constructor does all the
 * reading: it lists the numeric folders, parses each stat line with ParseProcStat and keeps plain
 * records in its Picture. The list getters copy from that Picture, so they still answer after the
 * processes have ended. The parent's id is taken separately, during static initialization.
 */
#include "Platform/LinuxImpl/ToolHelp.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Utils/StringUtils.h"

namespace Win32 {

namespace {

// Recorded before main: once the parent ends, getppid() names whoever adopted us.
const pid_t g_startParentPid = ::getppid();

// Keeps the names ParseUint32 accepts: process ids in /proc, thread ids in a task folder. The
// opened flag tells a folder that could not be opened from one without such names.
std::vector<std::uint32_t> NumericEntries(const std::string& dir, bool& opened) {
    std::vector<std::uint32_t> ids;
    DIR* d = ::opendir(dir.c_str());
    opened = d != nullptr;
    if (d == nullptr) return ids;
    while (const dirent* e = ::readdir(d)) {
        if (const auto id = details::ParseUint32(e->d_name)) ids.push_back(*id);
    }
    ::closedir(d);
    return ids;
}

std::wstring ExeFileName(std::uint32_t pid, const std::string& comm) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A full buffer may hold a cut path, so it counts as a failure like an unreadable link, and
    // the short name from stat is used.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return Utils::Utf8ToWide(comm);
    const std::string path(buffer, static_cast<std::size_t>(n));
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    return Utils::Utf8ToWide(path.substr(path.rfind('/') + 1));
}

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view line) {
    // "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
    const std::size_t open = line.find(" (");
    // Searching for the last parenthesis keeps those inside the name: "7 (a) b) S 1" has open 1
    // and close 7, so the name is the 4 characters "a) b".
    const std::size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcStat stat;
    const auto pid = details::ParseUint32(line.substr(0, open));
    if (!pid) return std::nullopt;
    stat.m_pid = *pid;
    stat.m_comm = std::string(line.substr(open + 2, close - open - 2));

    std::istringstream rest{std::string(line.substr(close + 1))};
    std::vector<std::string> fields;
    for (std::string word; rest >> word;) fields.push_back(word);
    // state(3) ppid(4) ... num_threads(20), numbered as in proc(5).
    if (fields.size() < 18 || fields[0].size() != 1) return std::nullopt;
    stat.m_state = fields[0][0];
    const auto ppid = details::ParseUint32(fields[1]);
    const auto threads = details::ParseUint32(fields[17]);
    if (!ppid || !threads) return std::nullopt;
    stat.m_ppid = *ppid;
    stat.m_threads = *threads;
    return stat;
}

struct ToolHelp::Snapshot::Picture {
    std::uint32_t m_flags = 0;
    ProcessList m_processes;
    ThreadList m_threads;
};

ToolHelp::Snapshot::Snapshot(std::uint32_t flags, std::uint32_t /*processId*/) : m_picture(std::make_unique<Picture>()) {
    m_picture->m_flags = flags;
    bool opened = false;
    const std::vector<std::uint32_t> pids = NumericEntries("/proc", opened);
    if (!opened) ESS_THROW(ToolHelpException, "ToolHelpException");
    for (std::uint32_t pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid);
        // A process that ended meanwhile is simply not in the picture.
        const std::optional<std::string> statText = details::ReadWholeFile(dir + "/stat");
        const std::optional<ProcStat> stat = statText ? ParseProcStat(*statText) : std::nullopt;
        if (!stat) continue;
        if ((flags & c_snapProcess) != 0) {
            m_picture->m_processes.push_back({stat->m_pid, stat->m_ppid, stat->m_threads, ExeFileName(pid, stat->m_comm)});
        }
        if ((flags & c_snapThread) != 0) {
            bool taskOpened = false;
            // A task folder that is gone by now yields an empty list, so the process adds no
            // threads.
            for (std::uint32_t tid : NumericEntries(dir + "/task", taskOpened)) m_picture->m_threads.push_back({tid, pid});
        }
    }
}

// Defined here because unique_ptr can only delete Picture where the type is complete.
ToolHelp::Snapshot::~Snapshot() = default;

const ProcessList& ToolHelp::Snapshot::GetProcessList() {
    if (!m_processes) {
        // Also reached when the constructor's flags did not ask for processes.
        if (m_picture->m_processes.empty()) ESS_THROW(ToolHelpException, "ToolHelpException");
        m_processes = std::make_unique<ProcessList>(m_picture->m_processes);
    }
    return *m_processes;
}

const ThreadList& ToolHelp::Snapshot::GetThreadList() {
    if (!m_threads) {
        if (m_picture->m_threads.empty()) ESS_THROW(ToolHelpException, "ToolHelpException");
        m_threads = std::make_unique<ThreadList>(m_picture->m_threads);
    }
    return *m_threads;
}

std::optional<std::uint32_t> GetParentProcessId() {
    // getppid() gives 0 when the parent is outside this process's pid namespace.
    if (g_startParentPid <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(g_startParentPid);
}

}  // namespace Win32

/*
 * Turns the two ends of a TCP connection into a record of the process at the far end. Address
 * texts and port numbers are first brought to network byte order, then the socket layer is asked
 * with the peer's end as the local side. SocketAccount and CallerSocket stop at the kernel's
 * socket entry and report failure as an empty result, while FindProcByPort goes on to the holding
 * process and throws. The names of that process and its ancestors are read from /proc by pid. No
 * state is kept between calls.
 */
#include "AppVdi/WinService/FindProcByPort.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <exception>

#include "ESS/Raise.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/LinuxImpl/TcpTable.h"
#include "Platform/LinuxImpl/ToolHelp.h"
#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

namespace {

[[noreturn]] void NotFound() { ESS_THROW(CallerNotFound, "Can't find port"); }

// The time limit is derived again with the factor FindProcByPort gave the deadline, so the two
// must stay in step: a budget of 500 ms gives a limit of 3000 ms.
std::string OutOfTimeText(const Win32::ScanDeadline& deadline, const Win32::SocketCallerResult& found) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const milliseconds budget = duration_cast<milliseconds>(deadline.WorkBudget().value_or(std::chrono::nanoseconds(0)));
    return details::OutOfTimeText(budget, duration_cast<milliseconds>(deadline.WorkDone()),
                                  budget * c_lookupTimePerBudget, found.m_socketUid.value_or(0));
}

std::optional<std::uint32_t> NetPort(std::int32_t port) {
    // The range is checked before the narrowing cast, which would otherwise wrap: 65616 would
    // become port 80.
    if (port < 0 || port > 0xFFFF) return std::nullopt;
    return htons(static_cast<std::uint16_t>(port));
}

std::string ProcPath(std::uint32_t pid, const char* item) { return "/proc/" + std::to_string(pid) + "/" + item; }

std::optional<std::string> LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold only part of the path and counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

// The stat entry is required because it supplies the parent pid; the executable link is optional,
// and without it the short name from stat is used.
std::optional<details::ChainEntry> ReadChainEntry(std::uint32_t pid) {
    const auto line = Win32::details::ReadWholeFile(ProcPath(pid, "stat"));
    if (!line) return std::nullopt;
    const auto stat = Win32::ParseProcStat(*line);
    if (!stat) return std::nullopt;
    const auto exe = LinkTarget(ProcPath(pid, "exe"));
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole target is kept.
    const std::string name = exe ? exe->substr(exe->rfind('/') + 1) : stat->m_comm;
    return details::ChainEntry{Utils::Utf8ToWide(name), stat->m_ppid};
}

}  // namespace

std::optional<std::uint32_t> Ipv4HostAddress(std::string host) {
    const std::string mapped = "::ffff:";
    if (host.rfind(mapped, 0) == 0) host.erase(0, mapped.size());
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return std::nullopt;
    return addr.s_addr;
}

namespace details {

std::wstring ModuleNameFrom(const std::optional<std::string>& exeTarget, const std::optional<std::string>& shortName) {
    if (exeTarget && !exeTarget->empty()) return Utils::Utf8ToWide(exeTarget->substr(exeTarget->rfind('/') + 1));
    if (shortName) {
        std::string name = *shortName;
        // The comm file ends its name with a newline, which would otherwise stand before the
        // "(*)".
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (!name.empty()) return Utils::Utf8ToWide(name) + L"(*)";
    }
    return {};
}

std::wstring ProcessChainText(std::uint32_t pid, int maxCount, const ChainLookup& lookup) {
    constexpr int c_maxEntries = 32;
    // A maxCount of 5 gives 5 entries, while 0, -1 and 100 all give 32. The cap also ends the walk
    // if the parent links form a loop.
    const int limit = maxCount > 0 ? std::min(maxCount, c_maxEntries) : c_maxEntries;
    std::wstring text;
    std::uint32_t current = pid == 0 ? static_cast<std::uint32_t>(::getpid()) : pid;
    for (int count = 0; count < limit; ++count) {
        if (!text.empty()) text += L"; ";
        const std::optional<ChainEntry> entry = lookup(current);
        if (!entry) {
            text += L"N/A";
            break;
        }
        text += L"'" + entry->m_name + L"' (PID " + std::to_wstring(current) + L", PPID " +
                std::to_wstring(entry->m_ppid) + L")";
        // Stops before pid 0 is looked up, which would end a complete chain with a misleading
        // "N/A".
        if (entry->m_ppid == 0) break;
        current = entry->m_ppid;
    }
    return text;
}

// Expects the out-of-time refusal to have been handled already: here it would be thrown as
// CallerRefused.
ProcInfo CallerInfo(const Win32::SocketCallerResult& found) {
    if (!found.m_caller) {
        if (found.m_refusal == Win32::CallerRefusal::NoConnection || found.m_refusal == Win32::CallerRefusal::NoHolder) {
            NotFound();
        }
        ESS_THROW(CallerRefused, "Caller refused: " + found.m_text);
    }
    const Win32::SocketCaller& caller = *found.m_caller;
    ProcInfo info;
    info.m_pid = caller.m_pid;
    info.m_parentPid = caller.m_parentPid;
    info.m_uid = caller.m_uid;
    info.m_credentials = caller.m_credentials;
    // The socket's account replaces the one in the copied credentials, so both uid fields of the
    // record agree.
    info.m_credentials.m_uid = caller.m_uid;
    info.m_luid = Win32::FormatLogonId({static_cast<std::int32_t>(caller.m_uid), caller.m_credentials.m_session});
    // Read by pid at this point, so the name is empty if the process has exited and its /proc
    // entry is gone.
    info.m_module = ProcessModuleName(caller.m_pid);
    return info;
}

std::string OutOfTimeText(std::chrono::milliseconds budget, std::chrono::milliseconds workDone,
                          std::chrono::milliseconds limit, std::uint32_t account) {
    // Only the work done for the caller tells of its account: a look-up that waited for the
    // processors (other threads' and processes' work) says so, not that the caller holds much.
    if (workDone >= budget) {
        return fmt::format("Caller look-up took longer than {} ms: the processes of the caller's own account "
                           "(uid {}) hold more than can be read in that time",
                           budget.count(), account);
    }
    return fmt::format("Caller look-up of uid {} did not end within {} ms: the host's other work left it {} ms of "
                       "the {} ms its own account's processes may take",
                       account, limit.count(), workDone.count(), budget.count());
}

}  // namespace details

std::wstring ProcessModuleName(std::uint32_t pid) {
    return details::ModuleNameFrom(LinkTarget(ProcPath(pid, "exe")), Win32::details::ReadWholeFile(ProcPath(pid, "comm")));
}

std::wstring ProcessChainText(std::uint32_t pid, int maxCount) {
    return details::ProcessChainText(pid, maxCount, ReadChainEntry);
}

std::optional<Win32::TcpSocketId> CallerSocket(const ObNet::HostAddr& ours, const ObNet::HostAddr& peer) {
    const auto ourAddr = Ipv4HostAddress(ours.address.host);
    const auto peerAddr = Ipv4HostAddress(peer.address.host);
    const auto ourPort = NetPort(ours.port);
    const auto peerPort = NetPort(peer.port);
    if (!ourAddr || !peerAddr || !ourPort || !peerPort) return std::nullopt;
    try {
        // The peer's end goes first because the socket wanted is the caller's, whose local side is
        // our remote one.
        return Win32::FindEstablishedSocket(*peerAddr, *peerPort, *ourAddr, *ourPort);
    } catch (const std::exception&) {
        return std::nullopt;  // neither the kernel nor its tables could be asked
    }
}

std::optional<std::uint32_t> SocketAccount(const ObNet::HostAddr& ours, const ObNet::HostAddr& peer) {
    const std::optional<Win32::TcpSocketId> socket = CallerSocket(ours, peer);
    if (!socket) return std::nullopt;
    return socket->m_uid;
}

ProcInfo FindProcByPort(const ObNet::HostAddr& ours, const ObNet::HostAddr& peer, ObLogV2::Log* log,
                        std::optional<std::chrono::milliseconds> budget) {
    Win32::ScanDeadline deadline;
    // Without a budget the default deadline stays in place; 500 ms allows that much work within
    // 3000 ms of time.
    if (budget) deadline = Win32::ScanDeadline::OfWork(*budget, *budget * c_lookupTimePerBudget);
    const auto ourAddr = Ipv4HostAddress(ours.address.host);
    const auto peerAddr = Ipv4HostAddress(peer.address.host);
    const auto ourPort = NetPort(ours.port);
    const auto peerPort = NetPort(peer.port);
    // NotFound does not return, so the four values can be dereferenced below.
    if (!ourAddr || !peerAddr || !ourPort || !peerPort) NotFound();
    // The caller's end: its local side is our remote one.
    const Win32::SocketCallerResult found =
        Win32::FindSocketCaller(*peerAddr, *peerPort, *ourAddr, *ourPort, std::nullopt, deadline);
    // Must come before CallerInfo, which knows no separate out-of-time case.
    if (found.m_refusal == Win32::CallerRefusal::OutOfTime) ESS_THROW(LookupOutOfTime, OutOfTimeText(deadline, found));
    ProcInfo info = details::CallerInfo(found);
    // The ancestors are read from /proc only when there is a log to write them to; the 0 asks for
    // the full 32 entries.
    if (log != nullptr) {
        log->Add(ObLogV2::TagInfo(), L"connection from port {}, PID {}; {}", peer.port, info.m_pid,
                 ProcessChainText(info.m_pid, 0));
    }
    return info;
}

}  // namespace AppVdi::WinService

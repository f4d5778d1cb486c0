/*
 * Finds which account and process are at the other end of a local TCP connection. FindSocketCaller
 * turns the two ends into a socket with a uid and an inode, collects the processes holding that
 * inode, then has ReadHolder read each one again and HolderFault judge it. The account comes from
 * the socket, and holders can only confirm it or cause a refusal. One faulty holder refuses the
 * whole look-up, while one that has ended or let go of the socket is merely skipped.
 */
#include "Platform/LinuxImpl/SocketCaller.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/LinuxImpl/TcpTable.h"
#include "Platform/UniqueFd.h"

namespace Win32 {

namespace details {

namespace {

// Gives all four ids or nothing: a missing line, a line with fewer than four words or a word that
// is not a number makes the result empty. Words after the fourth are ignored.
std::optional<std::array<std::uint32_t, 4>> FourIds(std::string_view statusText, std::string_view key) {
    const auto line = StatusField(statusText, key);
    if (!line) return std::nullopt;
    std::istringstream in{std::string(*line)};
    std::array<std::uint32_t, 4> ids{};
    for (std::uint32_t& id : ids) {
        std::string word;
        if (!(in >> word)) return std::nullopt;
        const auto value = ParseUint32(word);
        if (!value) return std::nullopt;
        id = *value;
    }
    return ids;
}

bool AllEqual(const std::array<std::uint32_t, 4>& ids, std::uint32_t value) {
    for (const std::uint32_t id : ids) {
        if (id != value) return false;
    }
    return true;
}

}  // namespace

std::optional<StatusIds> ParseStatusIds(std::string_view statusText) {
    const auto uids = FourIds(statusText, "Uid");
    const auto gids = FourIds(statusText, "Gid");
    if (!uids || !gids) return std::nullopt;
    return StatusIds{*uids, *gids};
}

// The checks run from uids to gids to the /proc owner, and the first that fails supplies the text.
// For a socket of uid 1000, uids 1000 0 0 0 fail at once. Four equal uids of 1000 with a /proc
// entry owned by 0 fail only at the last check. The gids need only equal one another, as the
// socket records no group to compare them with.
std::optional<std::string> HolderFault(const StatusIds& ids, std::uint32_t procOwner, std::uint32_t socketUid) {
    const auto& u = ids.m_uids;
    const auto& g = ids.m_gids;
    if (!AllEqual(u, socketUid)) return fmt::format("with uids {} {} {} {}", u[0], u[1], u[2], u[3]);
    if (!AllEqual(g, g[0])) return fmt::format("set-id, with gids {} {} {} {}", g[0], g[1], g[2], g[3]);
    if (procOwner != socketUid) return fmt::format("non-dumpable, its /proc entry belongs to uid {}", procOwner);
    return std::nullopt;
}

}  // namespace details

namespace {

bool HasEnded(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    // A pidfd becomes readable when its process ends, and the zero timeout keeps this from
    // waiting. A poll error (-1) counts as ended too, so a process that cannot be checked is
    // dropped.
    return ::poll(&p, 1, 0) != 0;
}

// The view borrows the string's memory, so the text passed in must outlive it.
std::optional<std::string_view> View(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

namespace details {

std::optional<Holder> ReadHolder(std::uint32_t pid, std::uint64_t inode, const std::function<void()>& beforeLastCheck) {
    // Opened before any read by pid: if the pid is reused during the reads, this descriptor still
    // refers to the first process and HasEnded reports its end.
    const Platform::UniqueFd pidfd(PidfdOpen(static_cast<pid_t>(pid)));
    if (!pidfd) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::optional<std::string> status = ReadWholeFile(dir + "/status");
    // Not the folder itself: the kernel keeps that one with the effective uid.
    struct stat entry {};
    const bool owned = ::stat((dir + "/status").c_str(), &entry) == 0;
    const std::optional<std::string> environ = ReadWholeFile(dir + "/environ");
    const std::optional<std::string> sessionId = ReadWholeFile(dir + "/sessionid");
    std::optional<std::string> name = ReadWholeFile(dir + "/comm");
    // Read again after the rest: an exec of a set-id program meanwhile shows here.
    const std::optional<std::string> statusAfter = ReadWholeFile(dir + "/status");
    if (!status || !statusAfter || !owned) return std::nullopt;
    // Checked after the reads, so what was read belongs to a process that still had the socket
    // afterwards.
    if (!ProcessHoldsSocket(pid, inode)) return std::nullopt;
    if (beforeLastCheck) beforeLastCheck();
    // Still running: the pid named the descriptor's process through every read above.
    if (HasEnded(pidfd.Get())) return std::nullopt;

    Holder holder;
    if (name && !name->empty() && name->back() == '\n') name->pop_back();
    holder.m_name = name.value_or("?");
    holder.m_procOwner = entry.st_uid;
    // Read with the rest, before the end check: a process that started it (and still holds it
    // as its child) is named so.
    if (const auto parent = StatusField(*status, "PPid")) holder.m_parentPid = ParseUint32(*parent).value_or(0);
    const auto ids = ParseStatusIds(*status);
    const auto idsAfter = ParseStatusIds(*statusAfter);
    const auto credentials = ParseStatusCredentials(*status);
    const auto credentialsAfter = ParseStatusCredentials(*statusAfter);
    // Ids and supplementary groups must agree in both reads of the status; otherwise what was read
    // in between might belong to different credentials.
    const bool unchanged = ids && idsAfter && ids->m_uids == idsAfter->m_uids && ids->m_gids == idsAfter->m_gids &&
                           credentials && credentialsAfter && credentials->m_groups == credentialsAfter->m_groups;
    // When they differ, m_ids stays empty and FindSocketCaller refuses the holder rather than
    // skipping it.
    if (unchanged) {
        holder.m_ids = ids;
        holder.m_credentials = *credentials;
        holder.m_credentials.m_session = SessionNumberFrom(View(environ), View(sessionId));
        holder.m_credentials.m_sessionDisplay = SessionDisplayFrom(View(environ));
    }
    return holder;
}

}  // namespace details

namespace {

// Leaves m_caller empty, which is how a refusal is told from a success.
SocketCallerResult Refused(CallerRefusal why, std::optional<std::uint32_t> socketUid, std::string text) {
    SocketCallerResult result;
    result.m_refusal = why;
    result.m_socketUid = socketUid;
    result.m_text = std::move(text);
    return result;
}

}  // namespace

SocketCallerResult FindSocketCaller(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                                    std::uint32_t remotePort, std::optional<std::uint32_t> onlyUid,
                                    const ScanDeadline& deadline) {
    const std::optional<TcpSocketId> socket = FindEstablishedSocket(localAddr, localPort, remoteAddr, remotePort);
    if (!socket) return Refused(CallerRefusal::NoConnection, std::nullopt, "no established connection with these ends");
    const std::uint32_t uid = socket->m_uid;
    // Compared before the process scan, so a socket of the wrong account costs only the table
    // look-up.
    if (onlyUid && uid != *onlyUid) {
        return Refused(CallerRefusal::OtherAccount, uid, fmt::format("the socket is of uid {}, not of uid {}", uid, *onlyUid));
    }
    const auto outOfTime = [uid] {
        return Refused(CallerRefusal::OutOfTime, uid,
                       fmt::format("the processes of uid {}, the socket's own account, could not all be read in time", uid));
    };
    // A process that passes the rule whatever it holds need not be read past one holder:
    // only a holder that could fail it changes the answer. Each holder found is read again
    // below, so one whose ids changed meanwhile is still refused.
    const auto passes = [uid](std::uint32_t, const AccountProcess& process) {
        // A status that does not parse does not pass, so such a process is not excused from the
        // full read.
        const std::optional<details::StatusIds> ids = details::ParseStatusIds(process.m_status);
        return ids && !details::HolderFault(*ids, process.m_entryOwner, uid);
    };
    const std::optional<std::vector<std::uint32_t>> holders =
        ProcessesHoldingSocket(socket->m_inode, uid, deadline, passes);
    // No list at all means that time ran out; an empty list goes on and ends as NoHolder.
    if (!holders) return outOfTime();
    SocketCaller caller;
    caller.m_uid = uid;
    for (const std::uint32_t pid : *holders) {
        // The caller decides how many processes hold its socket.
        if (deadline.Passed()) return outOfTime();
        const std::optional<details::Holder> holder = details::ReadHolder(pid, socket->m_inode);
        // The process ended, let go of the socket or could not be read, which says nothing against
        // the other holders.
        if (!holder) continue;
        const std::optional<std::string> fault =
            holder->m_ids ? details::HolderFault(*holder->m_ids, holder->m_procOwner, uid) : "with ids that cannot be read";
        if (fault) {
            return Refused(CallerRefusal::BadHolder, uid,
                           fmt::format("PID {} ({}) holds the socket of uid {} {}", pid, holder->m_name, uid, *fault));
        }
        // The first accepted holder supplies the pid, parent and credentials; later ones only join
        // the list. Its credentials are filled in, because ReadHolder sets them together with
        // m_ids, and a holder without m_ids was refused above.
        if (caller.m_holders.empty()) {
            caller.m_pid = pid;
            caller.m_parentPid = holder->m_parentPid;
            caller.m_credentials = holder->m_credentials;
        }
        caller.m_holders.push_back(pid);
    }
    // Also reached when holders were listed but each was skipped on the second read.
    if (caller.m_holders.empty()) {
        return Refused(CallerRefusal::NoHolder, uid, fmt::format("no process holding the socket of uid {} is seen", uid));
    }
    SocketCallerResult result;
    result.m_caller = std::move(caller);
    result.m_socketUid = uid;
    return result;
}

}  // namespace Win32

#pragma once

// Who is calling on a local TCP connection: the account is the uid the kernel recorded
// when the caller's socket was made, never the ids of whoever holds it now. The account's own
// processes holding the socket (those whose real uid is the account's) only confirm it;
// processes of other accounts are never read, so what they hold cannot make the look-up slow
// or refused (a copy they hold could only come from the account itself). Each holder must run with real, effective, saved and
// file-system uid equal to it, with equal group ids, and must be dumpable (a set-id
// program is not). So another account cannot have a set-uid program hold its socket while
// its own copy is in flight, nor pass a socket it made for one of root's. The session
// number comes from a holder that passed. Every process that could fail the rule is read to
// its end; of those that pass it whatever they hold, one holder is enough (the fewest
// descriptors are read first), so an account's idle processes full of descriptors cost its
// look-ups little.
//
// Usage:
//   const Win32::SocketCallerResult found = Win32::FindSocketCaller(peerAddr, peerPort, ourAddr, ourPort);
//   if (!found.m_caller) Refuse(found.m_text);
//   else Serve(found.m_caller->m_uid, found.m_caller->m_credentials.m_session);

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/LinuxImpl/TcpTable.h"

namespace Win32 {

struct SocketCaller {
    std::uint32_t m_uid = 0;               // the socket's account
    std::uint32_t m_pid = 0;               // the lowest of its holders seen
    std::uint32_t m_parentPid = 0;         // m_pid's parent as it was read (0: not read)
    // The holders seen, lowest first: every one that could fail the rule, and the first found
    // of those that pass it whatever they hold.
    std::vector<std::uint32_t> m_holders;
    Credentials m_credentials;             // of m_pid: m_uid, its groups, session number and display
};

enum class CallerRefusal {
    None,
    NoConnection,  // no established connection with these ends
    NoHolder,      // no process of ours can be seen holding its socket
    OtherAccount,  // the socket is not of the account asked for
    BadHolder,     // a holder runs with other ids, set-id or non-dumpable
    OutOfTime,     // the deadline passed before the account's processes were all read
};

struct [[nodiscard]] SocketCallerResult {
    std::optional<SocketCaller> m_caller;
    CallerRefusal m_refusal = CallerRefusal::None;
    std::optional<std::uint32_t> m_socketUid;  // where the connection was found
    std::string m_text;                        // why it was refused, with the uids, for logs
};

// The caller on the connection whose caller's end is local and ours is remote (network
// byte order, as in TcpRow). onlyUid: a socket of any other account is refused at once,
// without looking at processes. deadline: past it the look-up gives up (OutOfTime), as the
// processes are scanned or their holders read. Throws as ListTcpConnections where the
// tables are read and cannot be.
SocketCallerResult FindSocketCaller(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                                    std::uint32_t remotePort, std::optional<std::uint32_t> onlyUid = std::nullopt,
                                    const ScanDeadline& deadline = std::nullopt);

// The pieces, for tests.
namespace details {

// The four ids (real, effective, saved, file system) of the Uid and Gid lines.
struct StatusIds {
    std::array<std::uint32_t, 4> m_uids{};
    std::array<std::uint32_t, 4> m_gids{};
};
std::optional<StatusIds> ParseStatusIds(std::string_view statusText);

// Why a holder of a socket of socketUid fails the rule; nothing when it passes. procOwner:
// the owner of the holder's /proc/<pid>/status, which the kernel gives root while the
// process is not dumpable.
std::optional<std::string> HolderFault(const StatusIds& ids, std::uint32_t procOwner, std::uint32_t socketUid);

// A holder as read through its process descriptor, so all of it is of one process.
struct Holder {
    std::string m_name;                // its short name
    std::optional<StatusIds> m_ids;    // nothing: its status did not parse, or its ids changed while read
    std::uint32_t m_procOwner = 0;
    std::uint32_t m_parentPid = 0;     // 0: not read
    Credentials m_credentials;         // its ids, groups, session number and display
};

// Nothing when the process ended (its pid may name another by now) or no longer holds the
// socket by the end of the reads; beforeLastCheck runs just before that check.
std::optional<Holder> ReadHolder(std::uint32_t pid, std::uint64_t inode, const std::function<void()>& beforeLastCheck = {});

}  // namespace details

}  // namespace Win32

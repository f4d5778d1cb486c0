#pragma once

// Who is calling: the account the kernel recorded for the peer's end of a local TCP
// connection, confirmed by every process holding that socket (Win32::FindSocketCaller),
// with the logon session of such a holder. The connection is matched by its full 4-tuple
// (a port alone would let a remote host pass for a local process), and each holder is read
// through a process descriptor, so a pid reused meanwhile never names another process.
//
// Usage:
//   const auto addr = socket.GetAddrInfo();
//   const ProcInfo caller = FindProcByPort(addr->m_local, addr->m_remote, &m_log);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ESS/Exceptions.h"
#include "ObNet/HostAddr.h"
#include "Platform/LinuxImpl/ProcInfo.h"
#include "ObWebSock/SockAddrInfo.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/LinuxImpl/SocketCaller.h"
#include "Platform/UniqueFd.h"

namespace ObLogV2 {
class Log;
}

namespace AppVdi::WinService {

struct ProcInfo {
    std::uint32_t m_pid = 0;
    std::wstring m_module;  // ProcessModuleName
    std::wstring m_luid;    // the logon id, "{:x}-{:x}" (uid, session number)
    std::uint32_t m_uid = 0;  // the account, as the logon id's high part: the socket's
    std::wstring m_accountName{};  // the account's name where it was read (a process the service started)
    Win32::Credentials m_credentials{};  // the confirmed holder's: what a process started for the caller takes
    // A process the service started (null for a caller): it is reaped once the last holder
    // lets go of it; until then its descriptor shows when it ends.
    std::shared_ptr<Win32::ProcInfo> m_started{};
    // The confirmed holder's parent as it was read (0: not known): a process the caller started,
    // holding the caller's socket until it runs its own program, is named by this.
    std::uint32_t m_parentPid = 0;
    // A process the service started with a connection of its own: the service's end of it
    // (null: the process connects back to the user listener).
    std::shared_ptr<Platform::UniqueFd> m_connection{};
};

// An IPv4 host text (also in its IPv4-mapped IPv6 spelling) in network byte order.
std::optional<std::uint32_t> Ipv4HostAddress(std::string host);

// The account the kernel recorded for the caller's socket of a local connection (ours: our
// end, peer: the caller's), from one question to the kernel (sock_diag) and no process
// scan: cheap enough for the thread that takes the connection. Nothing when no established
// IPv4 connection has these ends (the caller has gone, or is not local).
std::optional<std::uint32_t> SocketAccount(const ObNet::HostAddr& ours, const ObNet::HostAddr& peer);
// The caller's socket of that connection (its inode and account), asked the same way.
std::optional<Win32::TcpSocketId> CallerSocket(const ObNet::HostAddr& ours, const ObNet::HostAddr& peer);
using SocketAccountFn = std::function<std::optional<std::uint32_t>(const ObWebSock::SockAddrInfo&)>;

// What the caller caused is no fault of the service's: these carry no stack trace, whose
// text would cost a load of debug information on the thread that reports it.

// No established connection has these ends, or no process of the account holds its socket.
class CallerNotFound : public ESS::Exception, public ESS::INoStackTrace, public ESS::INonTraceable {
public:
    using ESS::Exception::Exception;
};

// A connection whose socket's holders do not confirm its account.
class CallerRefused : public ESS::Exception, public ESS::INoStackTrace, public ESS::INonTraceable {
public:
    using ESS::Exception::Exception;
};

// A look-up that could not end within its budget.
class LookupOutOfTime : public ESS::Exception, public ESS::INoStackTrace, public ESS::INonTraceable {
public:
    using ESS::Exception::Exception;
};

// ours: our end of the connection; peer: the caller's end. Only IPv4 connections (IPv4-
// mapped ones included) are searched. Throws ESS::Exception "Can't find port" when no
// established connection has exactly these ends or no process can be seen holding it,
// CallerRefused "Caller refused: <why, with the uids>" when a holder fails the rule; the table's own
// errors as Win32::ListTcpConnections. With a log, the found owner and its parent chain
// are logged on it. budget: the processor time the look-up may spend on this thread; it reads
// the processes of the socket's account only, so only that account can make it spend much:
// past the budget it ends with LookupOutOfTime "Caller look-up took longer than <ms> ms: ...",
// which says the load is the caller's own account's. The time other work takes the processors
// meanwhile is not counted; a look-up that has not ended after c_lookupTimePerBudget budgets
// of time ends with LookupOutOfTime "Caller look-up of uid <uid> did not end within ...",
// which says that the host's other work left it too little.
inline constexpr int c_lookupTimePerBudget = 6;
ProcInfo FindProcByPort(const ObNet::HostAddr& ours, const ObNet::HostAddr& peer, ObLogV2::Log* log,
                        std::optional<std::chrono::milliseconds> budget = std::nullopt);

// The base name of the process's executable; when that cannot be read, its short name
// followed by "(*)"; empty when neither can.
std::wstring ProcessModuleName(std::uint32_t pid);

// "'<name>' (PID <pid>, PPID <parent>)" for pid (0: this process) and its ancestors,
// joined by "; ", up to the process whose parent is 0; "N/A" ends it at a process that is
// gone. At most 32 entries, or maxCount when that is above 0.
std::wstring ProcessChainText(std::uint32_t pid, int maxCount);

// The pieces, for tests.
namespace details {

// The module name from what /proc gave: the executable link's target and the short name.
std::wstring ModuleNameFrom(const std::optional<std::string>& exeTarget, const std::optional<std::string>& shortName);

struct ChainEntry {
    std::wstring m_name;
    std::uint32_t m_ppid = 0;
};
using ChainLookup = std::function<std::optional<ChainEntry>(std::uint32_t pid)>;
std::wstring ProcessChainText(std::uint32_t pid, int maxCount, const ChainLookup& lookup);

// What a look-up out of time says: the caller's own account is named as the cause only when
// the look-up's own work spent its budget.
std::string OutOfTimeText(std::chrono::milliseconds budget, std::chrono::milliseconds workDone,
                          std::chrono::milliseconds limit, std::uint32_t account);

// The caller's record from what the lookup found; throws as FindProcByPort.
ProcInfo CallerInfo(const Win32::SocketCallerResult& found);

}  // namespace details

}  // namespace AppVdi::WinService

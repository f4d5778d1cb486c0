#pragma once

// Who is calling: the process that holds the peer's end of a local TCP connection, with
// its logon session. The connection is matched by its full 4-tuple (a port alone would let
// a remote host pass for a local process), and the owner is confirmed through a process
// descriptor, so a pid reused meanwhile never names another process.
//
// Usage:
//   const auto addr = socket.GetAddrInfo();
//   const ProcInfo caller = FindProcByPort(addr->m_local, addr->m_remote, &m_log);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ObNet/HostAddr.h"
#include "Platform/LinuxImpl/TcpTable.h"

namespace ObLogV2 {
class Log;
}

namespace AppVdi::WinService {

struct ProcInfo {
    std::uint32_t m_pid = 0;
    std::wstring m_module;  // ProcessModuleName
    std::wstring m_luid;    // the logon id, "{:x}-{:x}" (uid, session number)
    std::uint32_t m_uid = 0;  // the account, as the logon id's high part
};

// ours: our end of the connection; peer: the caller's end. Only IPv4 connections (IPv4-
// mapped ones included) are searched. Throws ESS::Exception "Can't find port" when no
// established connection has exactly these ends or its owner cannot be confirmed; the
// table's own errors as Win32::ListTcpConnections. With a log, the found owner and its
// parent chain are logged on it.
ProcInfo FindProcByPort(const ObNet::HostAddr& ours, const ObNet::HostAddr& peer, ObLogV2::Log* log);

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

// Confirms the candidate: its process descriptor is opened, its credentials and module are
// read, it must still hold the socket, and the descriptor's process must not have ended
// by then (beforeLastCheck runs just before that check). Otherwise "Can't find port".
ProcInfo ConfirmOwner(const Win32::TcpConnectionOwner& candidate, const std::function<void()>& beforeLastCheck = {});

}  // namespace details

}  // namespace AppVdi::WinService

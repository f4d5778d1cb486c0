#pragma once

// What the host service's own clients (a user process connecting back, a key-value client)
// check before they send anything: that the listener they reached is the service's. Any
// account may listen on a free port above 1023 (one the service has not taken, or not yet:
// a restart, a service that could not start), and what such a client sends, its upgrade
// request first, must never reach another account. The listener passes when the kernel's
// record of it names root (the service's account) or the client's own account (a service
// run by the account itself); once the server's end of the connection is accepted, so must
// the account of the process that accepted it.

#include <cstdint>
#include <optional>
#include <string>

#include "ObWebSock/WebSockOptions.h"
#include "Platform/LinuxImpl/TcpTable.h"

namespace AppVdi::WinService {

// For ObWebSock::WebSockOptions::m_serverCheck; ownUid: the account the client runs as.
ObWebSock::ServerCheck ServiceServerCheck(std::uint32_t ownUid);

// The pieces, for tests.
namespace details {

// Why the server whose sockets have these accounts is not the service's; nothing when it is.
// server: its address for the text ("127.0.0.1:10118").
std::optional<std::string> ServerFault(const Win32::ServerAccounts& accounts, std::uint32_t ownUid,
                                       const std::string& server);

}  // namespace details

}  // namespace AppVdi::WinService

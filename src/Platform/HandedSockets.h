#pragma once

// Listening sockets a service manager hands a process it starts (systemd's socket
// activation): descriptors 3, 4, ... with LISTEN_PID naming this process, LISTEN_FDS their
// count and LISTEN_FDNAMES their names, colon-separated. The manager keeps its own copies, so
// the ports stay held while the process is down (a restart, a crash) and no other account can
// take them meanwhile. Only the protocol is read here, without the manager's library.
//
// Usage (once, before the process starts anything):
//   const Platform::HandedSocketsResult handed = Platform::TakeHandedSockets();
//   if (!handed.m_error.empty()) Fail(handed.m_error);
//   for (const auto& s : handed.m_sockets) Serve(s.m_name, s.m_fd);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UniqueFd.h"

namespace Platform {

struct HandedSocket {
    std::string m_name;  // "unknown" where the manager gave none
    // Shared: a listener serves a copy of it (dup), and the process keeps this one.
    std::shared_ptr<const UniqueFd> m_fd;
    std::uint16_t m_port = 0;  // where it listens
};

struct HandedSocketsResult {
    std::vector<HandedSocket> m_sockets;  // in the manager's order
    std::string m_error;                  // empty, or why what was handed cannot be served
};

// The sockets handed to this process, each made close-on-exec (what the process starts never
// holds them). None when no manager handed any, or they were handed to another process (a
// LISTEN_PID not ours: the variables were inherited). Each must be a listening TCP socket of
// IPv4 or IPv6; one that is not makes the error, naming it. Call once: the descriptors are
// owned from then on.
HandedSocketsResult TakeHandedSockets();

// The pieces, for tests.
namespace details {

// The numbers and names from the variables' texts (nothing: not set); the error when they are
// not what the protocol says. ownPid: this process's id.
struct HandedPlan {
    std::vector<std::string> m_names;  // one per descriptor, from 3 on
    std::string m_error;
};
HandedPlan PlanHandedSockets(const std::optional<std::string>& listenPid, const std::optional<std::string>& listenFds,
                             const std::optional<std::string>& listenFdNames, std::uint32_t ownPid);

// Why the descriptor cannot be served as a listening TCP socket; nothing when it can. port:
// where it listens.
std::optional<std::string> ListeningSocketFault(int fd, std::uint16_t& port);

}  // namespace details

}  // namespace Platform

#pragma once

#include <cstdint>
#include <optional>

namespace Win32::details {

// What the kernel's socket diagnostics answer for one exact IPv4 4-tuple (network byte
// order; IPv4-mapped connections of dual-stack sockets included): the socket's inode,
// looked up directly instead of walking the whole connection table.
enum class SockDiagAnswer { Found, NoSuchSocket, Unavailable };

struct SockDiagResult {
    SockDiagAnswer m_answer = SockDiagAnswer::Unavailable;
    std::uint32_t m_state = 0;  // TcpState of the socket when found
    std::uint64_t m_inode = 0;
    std::uint32_t m_uid = 0;    // the account that made the socket
    // Stream bytes the socket's owner has read (received less what waits unread), when the
    // kernel told. A socket its owner has closed is only a remnant without counts (its state
    // FIN_WAIT2 or TIME_WAIT): it was closed with nothing unread, or it would have been reset.
    std::optional<std::uint64_t> m_bytesRead;
    // Of what it received, what waits unread in its queue; told with m_bytesRead.
    std::uint64_t m_bytesUnread = 0;
    // Stream bytes the socket's owner has written (sent, or waiting in the socket), when the
    // kernel told.
    std::optional<std::uint64_t> m_bytesWritten;
    bool m_closedWithNothingUnread = false;
};

SockDiagResult SockDiagLookup(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                              std::uint32_t remotePort);

// The listening socket a new connection to addr:port (network byte order) reaches now, as the
// kernel's own look-up chooses it (one bound to that address, or to any address of IPv4 or,
// dual-stack, of IPv6): its inode and the account that made it.
SockDiagResult SockDiagListener(std::uint32_t addr, std::uint32_t port);

}  // namespace Win32::details

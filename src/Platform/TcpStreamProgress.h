#pragma once

// How far the two ends of a TCP connection have got through the stream one of them writes,
// as the kernel counts it (bytes from the connection's start). The writer knows what it has
// handed to its socket; what the reading program has taken out of its own socket is known
// only where that socket is on this host. Together they tell whether a message written to
// a local peer has been read, or may still sit unread in the peer's socket.
//
// Usage:
//     const auto end = Platform::TcpBytesWritten(fd);      // just after a message's write
//     const Platform::LocalTcpPeer peer(fd);               // once per connection
//     const auto read = peer.BytesRead();
//     if (end && read && *read >= *end) { /* the peer has read the message */ }

#include <cstdint>
#include <optional>

namespace Platform {

// What the owner of the connected TCP socket fd has written to it; empty when the kernel
// cannot tell.
std::optional<std::uint64_t> TcpBytesWritten(int fd);

// The other end of a connected TCP socket, as far as it may be on this host: its addresses
// are read once, at the construction (they stay for the connection's life), so that each
// question then costs one look-up in the kernel's socket table and nothing more.
class LocalTcpPeer {
public:
    explicit LocalTcpPeer(int fd);

    // What the program at the other end has read of fd's stream: found only when that end is
    // an IPv4 socket of this host; empty otherwise. Once that program has closed its end with
    // nothing unread, all that reached it; once its end was reset (closed with data unread,
    // as when its process is killed), or is gone, empty.
    std::optional<std::uint64_t> BytesRead() const;

    // At one look-up: what the program at the other end has read of fd's stream, and what it
    // has written of its own (sent, or waiting in its socket): bytes of its stream beyond
    // `written` (TcpStreamBytesReceived) were written after it had read `read`. Found only
    // for a live IPv4 socket of this host; empty otherwise.
    // `unread`: what waits in its socket, asked a moment before `read` was counted (data that
    // arrives in that moment counts as read: the caller who knows what the other end had
    // received before the look-up takes `unread` from that for a count that is never high).
    struct Counts {
        std::uint64_t m_read = 0;
        std::uint64_t m_written = 0;
        std::uint64_t m_unread = 0;
    };
    std::optional<Counts> StreamCounts() const;

private:
    struct Ends {
        std::uint32_t m_localAddr = 0;  // network byte order, as the look-up takes them
        std::uint32_t m_localPort = 0;
        std::uint32_t m_remoteAddr = 0;
        std::uint32_t m_remotePort = 0;
    };
    int m_fd;
    std::optional<Ends> m_ends;  // empty: not a connected IPv4 socket
};

// The same for one question: reads the addresses first.
std::optional<std::uint64_t> TcpBytesReadByLocalPeer(int fd);

// What the other end's kernel has taken of what fd wrote, and what fd's socket still holds
// for it (not sent, or not acknowledged); empty when the kernel cannot tell. The first
// stops moving while the second is above 0 once a peer that reads nothing has a full socket.
struct TcpSendState {
    std::uint64_t m_acknowledged = 0;
    std::uint64_t m_waiting = 0;
    std::uint64_t m_notSent = 0;     // of m_waiting: not sent yet
    std::uint64_t m_peerWindow = 0;  // the room the peer last offered
};
std::optional<TcpSendState> TcpSendProgress(int fd);

// The bytes of the peer's stream that fd's owner has read (received less what waits unread in
// fd's queue), the peer's FIN not counted (it is no byte the peer's program wrote); empty when
// the kernel cannot tell. Unlike the peer's own counts it is there after the peer is gone.
std::optional<std::uint64_t> TcpStreamBytesRead(int fd);

// The segments with data that fd has received so far; empty when the kernel cannot tell.
std::optional<std::uint32_t> TcpDataSegmentsReceived(int fd);

// The bytes of the peer's stream that fd's kernel has received (and so acknowledged) so far,
// read or not; empty when the kernel cannot tell. It grows while fd's socket has room: a
// reader that has let its socket fill sees it grow again once the peer could send more.
std::optional<std::uint64_t> TcpBytesReceived(int fd);

}  // namespace Platform

#include "Platform/TcpStreamProgress.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

#include "Platform/LinuxImpl/TcpSockDiag.h"

namespace Platform {

namespace {

// The socket's counts, when the kernel's tcp_info reaches at least `needed` bytes (older
// kernels end before the later fields).
std::optional<tcp_info> TcpInfo(int fd, std::size_t needed) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < needed) return std::nullopt;
    return info;
}

// Bytes the socket holds for its peer: not sent, or not acknowledged.
std::optional<std::uint64_t> OutQueue(int fd) {
    int waiting = 0;
    if (::ioctl(fd, SIOCOUTQ, &waiting) != 0 || waiting < 0) return std::nullopt;
    return static_cast<std::uint64_t>(waiting);
}

}  // namespace

// Sent (retransmissions counted once), plus what waits in our socket, not sent yet: one call.
// (The count of acknowledged bytes would do as well, but a connecting socket's counts its SYN.)
std::optional<std::uint64_t> TcpBytesWritten(int fd) {
    const std::optional<tcp_info> info =
        TcpInfo(fd, offsetof(tcp_info, tcpi_bytes_retrans) + sizeof(tcp_info::tcpi_bytes_retrans));
    if (!info || info->tcpi_bytes_sent < info->tcpi_bytes_retrans) return std::nullopt;
    return info->tcpi_bytes_sent - info->tcpi_bytes_retrans + info->tcpi_notsent_bytes;
}

std::optional<TcpSendState> TcpSendProgress(int fd) {
    const std::optional<tcp_info> info = TcpInfo(fd, offsetof(tcp_info, tcpi_snd_wnd) + sizeof(tcp_info::tcpi_snd_wnd));
    const std::optional<std::uint64_t> waiting = info ? OutQueue(fd) : std::nullopt;
    if (!waiting) return std::nullopt;
    return TcpSendState{info->tcpi_bytes_acked, *waiting, info->tcpi_notsent_bytes, info->tcpi_snd_wnd};
}

std::optional<std::uint32_t> TcpDataSegmentsReceived(int fd) {
    const std::optional<tcp_info> info =
        TcpInfo(fd, offsetof(tcp_info, tcpi_data_segs_in) + sizeof(tcp_info::tcpi_data_segs_in));
    if (!info) return std::nullopt;
    return info->tcpi_data_segs_in;
}

std::optional<std::uint64_t> TcpBytesReceived(int fd) {
    const std::optional<tcp_info> info =
        TcpInfo(fd, offsetof(tcp_info, tcpi_bytes_received) + sizeof(tcp_info::tcpi_bytes_received));
    if (!info) return std::nullopt;
    return info->tcpi_bytes_received;
}

std::optional<std::uint64_t> TcpStreamBytesRead(int fd) {
    const std::optional<tcp_info> info =
        TcpInfo(fd, offsetof(tcp_info, tcpi_bytes_received) + sizeof(tcp_info::tcpi_bytes_received));
    if (!info) return std::nullopt;
    // The FIN takes one number of the stream once it has come: the kernel's states after it
    // (TIME_WAIT 6, CLOSE_WAIT 8, LAST_ACK 9, CLOSING 11; <linux/tcp.h> does not name them).
    const auto state = info->tcpi_state;
    const bool finCame = state == 6 || state == 8 || state == 9 || state == 11;
    int unread = 0;
    if (::ioctl(fd, SIOCINQ, &unread) != 0 || unread < 0) return std::nullopt;
    const std::uint64_t received = info->tcpi_bytes_received - (finCame ? 1 : 0);
    if ((finCame && info->tcpi_bytes_received == 0) || static_cast<std::uint64_t>(unread) > received) return std::nullopt;
    return received - static_cast<std::uint64_t>(unread);
}

LocalTcpPeer::LocalTcpPeer(int fd) : m_fd(fd) {
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 || local.sin_family != AF_INET ||
        remote.sin_family != AF_INET) {
        return;
    }
    m_ends = Ends{local.sin_addr.s_addr, local.sin_port, remote.sin_addr.s_addr, remote.sin_port};
}

// The peer's socket is the one whose local end is our remote end.
std::optional<std::uint64_t> LocalTcpPeer::BytesRead() const {
    if (!m_ends) return std::nullopt;
    const Win32::details::SockDiagResult peer = Win32::details::SockDiagLookup(
        m_ends->m_remoteAddr, m_ends->m_remotePort, m_ends->m_localAddr, m_ends->m_localPort);
    if (peer.m_answer != Win32::details::SockDiagAnswer::Found) return std::nullopt;
    if (peer.m_closedWithNothingUnread) {
        // It read all that reached it: what its kernel acknowledged (what arrived after the
        // close was answered with a reset, not acknowledged).
        const std::optional<std::uint64_t> written = TcpBytesWritten(m_fd);
        const std::optional<std::uint64_t> unacknowledged = written ? OutQueue(m_fd) : std::nullopt;
        if (!unacknowledged || *unacknowledged > *written) return std::nullopt;
        return *written - *unacknowledged;
    }
    return peer.m_bytesRead;
}

std::optional<LocalTcpPeer::Counts> LocalTcpPeer::StreamCounts() const {
    if (!m_ends) return std::nullopt;
    const Win32::details::SockDiagResult peer = Win32::details::SockDiagLookup(
        m_ends->m_remoteAddr, m_ends->m_remotePort, m_ends->m_localAddr, m_ends->m_localPort);
    if (peer.m_answer != Win32::details::SockDiagAnswer::Found || !peer.m_bytesRead || !peer.m_bytesWritten) {
        return std::nullopt;
    }
    return Counts{*peer.m_bytesRead, *peer.m_bytesWritten, peer.m_bytesUnread};
}

std::optional<std::uint64_t> TcpBytesReadByLocalPeer(int fd) { return LocalTcpPeer(fd).BytesRead(); }

}  // namespace Platform

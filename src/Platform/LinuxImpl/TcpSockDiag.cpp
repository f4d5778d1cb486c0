#include "Platform/LinuxImpl/TcpSockDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>

#include "Platform/LinuxImpl/TcpTable.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"

namespace Win32::details {

namespace {

struct Request {
    nlmsghdr m_header;
    inet_diag_req_v2 m_diag;
};

bool SameAddr(std::uint8_t family, const __be32 (&words)[4], std::uint32_t addr) {
    if (family == AF_INET) return words[0] == addr;
    return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == addr;
}

// The socket's owner has read what it received less what still waits in its queue, and has
// written what it sent (retransmissions counted once) plus what waits unsent. The attribute's
// tcp_info is as long as the kernel's: older kernels end before the counts.
void StreamCounts(const nlmsghdr* header, const inet_diag_msg* message, SockDiagResult& found) {
    constexpr std::size_t countEnd = offsetof(tcp_info, tcpi_bytes_received) + sizeof(tcp_info::tcpi_bytes_received);
    constexpr std::size_t sentEnd = offsetof(tcp_info, tcpi_bytes_retrans) + sizeof(tcp_info::tcpi_bytes_retrans);
    const auto* attr = reinterpret_cast<const rtattr*>(message + 1);
    auto left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
        if (attr->rta_type != INET_DIAG_INFO || RTA_PAYLOAD(attr) < countEnd) continue;
        tcp_info info{};
        std::memcpy(&info, RTA_DATA(attr), std::min<std::size_t>(RTA_PAYLOAD(attr), sizeof info));
        if (info.tcpi_bytes_received < message->idiag_rqueue) return;
        found.m_bytesRead = info.tcpi_bytes_received - message->idiag_rqueue;
        found.m_bytesUnread = message->idiag_rqueue;
        if (RTA_PAYLOAD(attr) >= sentEnd && info.tcpi_bytes_sent >= info.tcpi_bytes_retrans) {
            found.m_bytesWritten = info.tcpi_bytes_sent - info.tcpi_bytes_retrans + info.tcpi_notsent_bytes;
        }
        return;
    }
}

// One diagnostics socket per thread, opened at its first look-up: a WebSocket that tracks
// its peer's reads asks once per message. Each request carries its own sequence number, so
// that an answer left over from a look-up that failed half way is passed over.
int ThreadDiagSocket() {
    thread_local const Platform::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    return fd.Get();
}

}  // namespace

namespace {

// Asks for the one socket with these ends (the remote one 0.0.0.0:0 for a listener) and fills
// what the kernel answers for it; isAsked tells the answer for the socket asked for.
SockDiagResult Ask(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr, std::uint32_t remotePort,
                   const std::function<bool(const inet_diag_msg&)>& isAsked) {
    const int fd = ThreadDiagSocket();
    if (fd < 0) return {};
    thread_local std::uint32_t sequence = 0;

    // Without NLM_F_DUMP the kernel looks the one socket up by its 4-tuple.
    Request request{};
    request.m_header.nlmsg_len = sizeof request;
    request.m_header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.m_header.nlmsg_flags = NLM_F_REQUEST;
    request.m_header.nlmsg_seq = ++sequence;
    request.m_diag.sdiag_family = AF_INET;
    request.m_diag.sdiag_protocol = IPPROTO_TCP;
    request.m_diag.idiag_states = ~0u;
    request.m_diag.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    request.m_diag.id.idiag_sport = static_cast<__be16>(localPort);
    request.m_diag.id.idiag_dport = static_cast<__be16>(remotePort);
    request.m_diag.id.idiag_src[0] = localAddr;
    request.m_diag.id.idiag_dst[0] = remoteAddr;
    request.m_diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.m_diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (Platform::RetryOnEintr([&] {
            return ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
        }) != static_cast<ssize_t>(sizeof request)) {
        return {};
    }

    alignas(nlmsghdr) char reply[8192];
    const nlmsghdr* header = nullptr;
    for (int answers = 0; answers < 4 && header == nullptr; ++answers) {
        const ssize_t n = Platform::RetryOnEintr([&] { return ::recv(fd, reply, sizeof reply, 0); });
        if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return {};
        header = reinterpret_cast<const nlmsghdr*>(reply);
        if (!NLMSG_OK(header, static_cast<unsigned>(n))) return {};
        if (header->nlmsg_seq != request.m_header.nlmsg_seq) header = nullptr;
    }
    if (header == nullptr) return {};
    if (header->nlmsg_type == NLMSG_ERROR) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        SockDiagResult answer;
        answer.m_answer = error->error == -ENOENT ? SockDiagAnswer::NoSuchSocket : SockDiagAnswer::Unavailable;
        return answer;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
    const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (!isAsked(*message)) return {};
    SockDiagResult found;
    found.m_answer = SockDiagAnswer::Found;
    found.m_state = TcpStateFromKernel(message->idiag_state);
    found.m_inode = message->idiag_inode;
    found.m_uid = message->idiag_uid;
    StreamCounts(header, message, found);
    found.m_closedWithNothingUnread =
        !found.m_bytesRead && (found.m_state == c_tcpFinWait2 || found.m_state == c_tcpTimeWait);
    return found;
}

bool AnyAddr(std::uint8_t family, const __be32 (&words)[4]) {
    return (family == AF_INET || family == AF_INET6) && words[0] == 0 &&
           (family == AF_INET || (words[1] == 0 && words[2] == 0 && words[3] == 0));
}

}  // namespace

SockDiagResult SockDiagLookup(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                              std::uint32_t remotePort) {
    // The answer must be the socket asked for (a dual-stack socket answers with the mapped
    // IPv6 form of the addresses).
    return Ask(localAddr, localPort, remoteAddr, remotePort, [&](const inet_diag_msg& message) {
        return SameAddr(message.idiag_family, message.id.idiag_src, localAddr) &&
               SameAddr(message.idiag_family, message.id.idiag_dst, remoteAddr) &&
               message.id.idiag_sport == static_cast<__be16>(localPort) &&
               message.id.idiag_dport == static_cast<__be16>(remotePort);
    });
}

SockDiagResult SockDiagListener(std::uint32_t addr, std::uint32_t port) {
    // No connection has the remote end 0.0.0.0:0: the kernel's look-up goes on to its listeners.
    return Ask(addr, port, 0, 0, [&](const inet_diag_msg& message) {
        return TcpStateFromKernel(message.idiag_state) == c_tcpListen &&
               message.id.idiag_sport == static_cast<__be16>(port) &&
               (SameAddr(message.idiag_family, message.id.idiag_src, addr) ||
                AnyAddr(message.idiag_family, message.id.idiag_src));
    });
}

}  // namespace Win32::details

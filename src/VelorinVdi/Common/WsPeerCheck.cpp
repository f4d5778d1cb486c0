#include "VelorinVdi/Common/WsPeerCheck.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <string>

#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/LinuxImpl/TcpTable.h"

namespace VelorinVdi::Common {

namespace {

// An IPv4 host text (also in its IPv4-mapped IPv6 spelling) in network byte order.
std::optional<std::uint32_t> Ipv4(std::string host) {
    const std::string mapped = "::ffff:";
    if (host.rfind(mapped, 0) == 0) host.erase(0, mapped.size());
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return std::nullopt;
    return addr.s_addr;
}

std::uint32_t NetPort(std::int32_t port) { return htons(static_cast<std::uint16_t>(port)); }

}  // namespace

std::optional<std::uint32_t> LocalPeerUid(const ObWebSock::SockAddrInfo& addr) {
    const auto local = Ipv4(addr.m_local.address.host);
    const auto remote = Ipv4(addr.m_remote.address.host);
    if (!local || !remote) return std::nullopt;
    // The peer's end of the connection: its local side is our remote one.
    // Only this connection's socket is looked for: the look runs on the thread that relays
    // the peer's messages.
    const auto pid =
        Win32::FindTcpConnectionOwner(*remote, NetPort(addr.m_remote.port), *local, NetPort(addr.m_local.port));
    if (!pid || *pid == 0) return std::nullopt;
    const auto status = Win32::details::ReadWholeFile("/proc/" + std::to_string(*pid) + "/status");
    if (!status) return std::nullopt;
    const auto credentials = Win32::ParseStatusCredentials(*status);
    if (!credentials) return std::nullopt;
    return credentials->m_uid;
}

bool TcpPeerAllowed(const ObNet::HostAddr& local, const ObNet::HostAddr& peer) {
    const auto remote = Ipv4(peer.address.host);
    const bool loopback = remote ? (ntohl(*remote) >> 24) == 127 : peer.address.host == "::1";
    if (!loopback) return true;
    return PeerAllowed(LocalPeerUid({local, peer}), geteuid());
}

bool PeerAllowed(std::optional<std::uint32_t> peerUid, std::uint32_t ownUid) {
    if (!peerUid) return false;
    return ownUid == 0 || *peerUid == ownUid;
}

}  // namespace VelorinVdi::Common

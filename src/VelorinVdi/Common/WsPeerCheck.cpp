#include "VelorinVdi/Common/WsPeerCheck.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/SocketCaller.h"
#include "Utils/ExceptionInfo.h"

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
    // The peer's end of the connection: its local side is our remote one. Another account's
    // socket ends the look at once; our own account's processes alone are read otherwise.
    const Win32::SocketCallerResult found = Win32::FindSocketCaller(
        *remote, NetPort(addr.m_remote.port), *local, NetPort(addr.m_local.port), static_cast<std::uint32_t>(::geteuid()));
    if (found.m_caller) return found.m_caller->m_uid;
    if (found.m_refusal == Win32::CallerRefusal::OtherAccount) return found.m_socketUid;
    if (found.m_refusal == Win32::CallerRefusal::BadHolder) ESS_THROW(ESS::Exception, found.m_text);
    return std::nullopt;
}

PeerVerdict LookUpPeer(const PeerUidLookup& lookup, const std::optional<ObWebSock::SockAddrInfo>& addr) {
    if (!addr) return {};
    try {
        return {lookup(*addr), std::nullopt};
    } catch (const std::exception& e) {
        return {std::nullopt, Utils::ExceptionInfo(e).m_messageText};
    }
}

bool TcpPeerAllowed(const ObNet::HostAddr& local, const ObNet::HostAddr& peer) {
    const auto remote = Ipv4(peer.address.host);
    const bool loopback = remote ? (ntohl(*remote) >> 24) == 127 : peer.address.host == "::1";
    if (!loopback) return true;
    try {
        return PeerAllowed(LocalPeerUid({local, peer}), geteuid());
    } catch (const std::exception&) {
        return false;  // a holder failed the rule
    }
}

bool PeerAllowed(std::optional<std::uint32_t> peerUid, std::uint32_t ownUid) {
    return peerUid && *peerUid == ownUid;
}

}  // namespace VelorinVdi::Common

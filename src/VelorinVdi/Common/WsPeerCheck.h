#pragma once

// Who may talk to the bridge's servers: a local process of exactly our own account, root
// included (a main job run as root serves root only). The peer's account is the one the
// kernel recorded for its socket, found from the connection's full 4-tuple, never from a
// port alone, and confirmed by every process of that account holding that socket
// (Win32::FindSocketCaller). The look reads only our own account's processes; the servers
// that use it run it on a check thread (iCore::OffThreadCheck), never on the thread that
// relays.
// Only the host service's desktop and key-value listeners take other accounts; they do
// not use this check.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/function.hpp>

#include "ObWebSock/SockAddrInfo.h"

namespace VelorinVdi::Common {

// The account of the peer's end of a connection seen from our end; nothing when it cannot
// be found. A socket of another account is not looked at further; throws ESS::Exception
// with both uids when a holder of the socket fails the rule.
using PeerUidLookup = boost::function<std::optional<std::uint32_t>(const ObWebSock::SockAddrInfo&)>;

std::optional<std::uint32_t> LocalPeerUid(const ObWebSock::SockAddrInfo& addr);

// What a look-up said of a peer: made on the check thread, judged on the server's.
struct PeerVerdict {
    std::optional<std::uint32_t> m_uid;  // nothing: the owner is unknown
    std::optional<std::wstring> m_fault;  // the look-up failed: why
};

// Asks lookup (never with no addresses); what it throws becomes the fault.
PeerVerdict LookUpPeer(const PeerUidLookup& lookup, const std::optional<ObWebSock::SockAddrInfo>& addr);

// For the media bridge's TCP server: a loopback peer passes as a WebSocket peer does (a
// process of our user); other peers reach it only where its bind host was widened on purpose.
bool TcpPeerAllowed(const ObNet::HostAddr& local, const ObNet::HostAddr& peer);

// An unknown owner never; anyone, root too, only its own account.
bool PeerAllowed(std::optional<std::uint32_t> peerUid, std::uint32_t ownUid);

}  // namespace VelorinVdi::Common

#pragma once

// Who may talk to the bridge's WebSocket servers: a local process of our own user (as
// root: of any local user). The peer's owner is found from the connection's full 4-tuple
// in the host's TCP table, never from a port alone.

#include <cstdint>
#include <optional>

#include <boost/function.hpp>

#include "ObWebSock/SockAddrInfo.h"

namespace VelorinVdi::Common {

// The uid of the process holding the peer's end of a connection seen from our end;
// nothing when it cannot be found.
using PeerUidLookup = boost::function<std::optional<std::uint32_t>(const ObWebSock::SockAddrInfo&)>;

// The lookup through the TCP table and the owner's /proc status.
std::optional<std::uint32_t> LocalPeerUid(const ObWebSock::SockAddrInfo& addr);

// For the media bridge's TCP server: a loopback peer passes as a WebSocket peer does (a
// process of our user); other peers reach it only where its bind host was widened on purpose.
bool TcpPeerAllowed(const ObNet::HostAddr& local, const ObNet::HostAddr& peer);

// An unknown owner never; root accepts every local uid, anyone else only its own.
bool PeerAllowed(std::optional<std::uint32_t> peerUid, std::uint32_t ownUid);

}  // namespace VelorinVdi::Common

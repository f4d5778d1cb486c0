#pragma once

#include <optional>
#include <string>

#include "ObNet/HostAddr.h"
#include "Utils/AppEntry.h"

namespace ObWsTests {

// The positional parameters of the sample client and server: 0 the port, 1 the host,
// 2 the TLS flag ("true" or "TRUE").
struct PeerArgs {
    ObNet::HostAddr m_addr;
    bool m_tls = false;
};

// Parameter i, or an empty text; a present one is logged as "Arg[i]: text".
std::string GetArg(const Utils::ArgStringList& args, std::size_t i);

// The address from the parameters (a host without a port is ignored); a bad or
// out-of-range port or a bad host is printed as an error and gives nothing.
std::optional<PeerArgs> ParsePeerArgs(const Utils::ArgStringList& args, ObNet::HostAddr::SpecHost defaultHost);

// "Host: h Service: s Port: p".
std::string AddrText(const ObNet::HostAddr& addr);

}  // namespace ObWsTests

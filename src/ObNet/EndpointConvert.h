#pragma once

// Between host addresses and the end points of Asio; included by the socket sources only,
// so that Asio stays out of the widely included headers.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "ObNet/HostAddrLite.h"

namespace ObNet {

// Fills ep from a numeric host (IPv6 tried first, then IPv4) and the port's low 16 bits.
// False, ep unchanged, for a service text or a host that is no numeric address. The empty
// address is a fatal assertion.
[[nodiscard]] bool TryConvertTcpEndPoint(const HostAddr& addr, boost::asio::ip::tcp::endpoint& ep);
[[nodiscard]] bool TryConvertUdpEndPoint(const HostAddr& addr, boost::asio::ip::udp::endpoint& ep);

// The numeric text of the address with the port.
HostAddr HostAddrOf(const boost::asio::ip::address& address, unsigned short port);

template <class Endpoint>
HostAddr HostAddrOf(const Endpoint& ep) {
    return HostAddrOf(ep.address(), ep.port());
}

}  // namespace ObNet

#pragma once

// Include in .cpp files only: it brings in the Asio socket headers.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "ObNet/HostAddr.h"

namespace ObNet {

// Fills the end point from a numeric host (IPv6 tried first, then IPv4) and the port's low
// 16 bits; false (end point unchanged) for a service text or a host that is no numeric
// address: no name is resolved here. The empty address is a fatal assertion.
[[nodiscard]] bool TryConvertTcpEndPoint(const HostAddr& addr, boost::asio::ip::tcp::endpoint& endPoint);
[[nodiscard]] bool TryConvertUdpEndPoint(const HostAddr& addr, boost::asio::ip::udp::endpoint& endPoint);

}  // namespace ObNet

#pragma once

// Between host addresses and the end points of Asio; included by the socket sources only,
// so that Asio stays out of the widely included headers.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "ObNet/HostAddr.h"
#include "ObNet/HostAddr2BoostEndpoint.h"

namespace ObNet {

// The numeric text of an end point's address with its port.
template <class Endpoint>
HostAddr HostAddrOf(const Endpoint& ep) {
    return HostAddr(ep.address(), ep.port());
}

}  // namespace ObNet

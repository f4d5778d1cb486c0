/*
 * Turns numeric host addresses into Asio end points and back, with no name lookup: a host that is
 * a name, or an address with a service, gives false and leaves the end point untouched.
 */
#include "ObNet/EndpointConvert.h"

#include <boost/system/error_code.hpp>

#include "ESS/Assert.h"

namespace ObNet {

namespace {

template <class Endpoint>
bool TryConvert(const HostAddr& addr, Endpoint& ep) {
    ESS_ASSERT(!addr.IsEmpty());
    if (!addr.address.service.empty()) return false;
    boost::system::error_code ec;
    boost::asio::ip::address ip = boost::asio::ip::make_address_v6(addr.address.host, ec);
    if (ec) {
        ip = boost::asio::ip::make_address_v4(addr.address.host, ec);
        if (ec) return false;
    }
    ep = Endpoint(ip, static_cast<unsigned short>(addr.port & 0xFFFF));
    return true;
}

}  // namespace

bool TryConvertTcpEndPoint(const HostAddr& addr, boost::asio::ip::tcp::endpoint& ep) { return TryConvert(addr, ep); }

bool TryConvertUdpEndPoint(const HostAddr& addr, boost::asio::ip::udp::endpoint& ep) { return TryConvert(addr, ep); }

HostAddr HostAddrOf(const boost::asio::ip::address& address, unsigned short port) {
    return HostAddr(address.to_string(), port);
}

}  // namespace ObNet

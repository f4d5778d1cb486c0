/*
 * Turns a host address into a Boost.Asio end point by parsing its host text, for TCP or UDP. One
 * template does the work for both; the public functions only choose the protocol.
 */
#include "ObNet/HostAddr2BoostEndpoint.h"

#include "ESS/Assert.h"

namespace ObNet {

namespace {

template <class Protocol>
bool TryConvert(const HostAddr& addr, typename Protocol::endpoint& endPoint) {
    ESS_ASSERT(!addr.IsEmpty());
    if (!addr.address.service.empty()) return false;
    boost::system::error_code ec;
    boost::asio::ip::address ip = boost::asio::ip::make_address_v6(addr.address.host, ec);
    if (ec) {
        ec.clear();
        ip = boost::asio::ip::make_address_v4(addr.address.host, ec);
        if (ec) return false;
    }
    endPoint = typename Protocol::endpoint(ip, static_cast<std::uint16_t>(addr.port & 0xFFFF));
    return true;
}

}  // namespace

bool TryConvertTcpEndPoint(const HostAddr& addr, boost::asio::ip::tcp::endpoint& endPoint) {
    return TryConvert<boost::asio::ip::tcp>(addr, endPoint);
}

bool TryConvertUdpEndPoint(const HostAddr& addr, boost::asio::ip::udp::endpoint& endPoint) {
    return TryConvert<boost::asio::ip::udp>(addr, endPoint);
}

}  // namespace ObNet

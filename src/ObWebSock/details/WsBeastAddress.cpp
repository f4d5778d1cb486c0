/*
 * Asks a socket or an acceptor for its address and returns either that address or a WsError. Each
 * query uses the overload that fills an error code instead of throwing, and hands the code with
 * the endpoint to ToResult.
 */
#include "ObWebSock/details/WsBeastAddress.h"

#include "ObWebSock/details/WsAsioError.h"

namespace ObWebSock::details {

namespace {

using Endpoint = boost::asio::ip::tcp::endpoint;

AddrResult ToResult(const Endpoint& endpoint, const boost::system::error_code& ec, const char* step,
                    const ESS::CppLocation& location) {
    // The code is tested first: a failed query yields a default endpoint, which would otherwise
    // pass for a real address.
    if (ec) return AddrResult(MakeWsError(ec, step), location);
    return ObNet::HostAddr(endpoint.address(), endpoint.port());
}

}  // namespace

AddrResult LocalHostInf(const WsStream& stream) {
    boost::system::error_code ec;
    // The lowest layer is the plain TCP socket beneath the WebSocket stream and its sending
    // wrapper.
    const Endpoint endpoint = boost::beast::get_lowest_layer(stream).local_endpoint(ec);
    return ToResult(endpoint, ec, "local_endpoint failed", ESS_LOCATION);
}

AddrResult RemoteHostInf(const WsStream& stream) {
    boost::system::error_code ec;
    const Endpoint endpoint = boost::beast::get_lowest_layer(stream).remote_endpoint(ec);
    return ToResult(endpoint, ec, "remote_endpoint failed", ESS_LOCATION);
}

AddrResult LocalHostInf(const boost::asio::ip::tcp::acceptor& acceptor) {
    boost::system::error_code ec;
    const Endpoint endpoint = acceptor.local_endpoint(ec);
    return ToResult(endpoint, ec, "local_endpoint failed", ESS_LOCATION);
}

}  // namespace ObWebSock::details

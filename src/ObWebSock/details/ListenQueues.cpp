#include "ObWebSock/details/ListenQueues.h"

#include <sys/socket.h>

#include <boost/asio/detail/socket_option.hpp>

#include "ESS/Assert.h"

namespace ObWebSock::details {

namespace {

using tcp = boost::asio::ip::tcp;
using SharePort = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

tcp::acceptor Bound(boost::asio::io_context& io, const tcp::endpoint& endpoint, bool share) {
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol());
    // Lets a restarted server take its port while old connections linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (share) acceptor.set_option(SharePort(true));
    acceptor.bind(endpoint);
    return acceptor;
}

}  // namespace

std::vector<tcp::acceptor> ListenQueues(boost::asio::io_context& io, const tcp::endpoint& endpoint, std::size_t count,
                                        int backlog) {
    ESS_ASSERT(count > 0);
    const bool share = count > 1;
    // A sharing socket binds beside any other sharing one of the same uid (another instance of
    // this server, say): a plain bind first finds a port taken by anyone, as one socket's would.
    if (share && endpoint.port() != 0) Bound(io, endpoint, false).close();
    std::vector<tcp::acceptor> queues;
    queues.reserve(count);
    queues.push_back(Bound(io, endpoint, share));
    const tcp::endpoint bound(endpoint.address(), queues.front().local_endpoint().port());
    while (queues.size() < count) queues.push_back(Bound(io, bound, true));
    for (tcp::acceptor& queue : queues) queue.listen(backlog);
    return queues;
}

}  // namespace ObWebSock::details

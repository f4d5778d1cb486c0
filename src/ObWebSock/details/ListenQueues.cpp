#include "ObWebSock/details/ListenQueues.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

std::vector<tcp::acceptor> ListenQueuesBeside(boost::asio::io_context& io, int listening, std::size_t count,
                                              int backlog) {
    ESS_ASSERT(count > 0);
    const int copy = ::fcntl(listening, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw boost::system::system_error(errno, boost::system::system_category(), "dup");
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    boost::system::error_code ec;
    if (::getsockname(copy, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ec.assign(errno, boost::system::system_category());
    }
    tcp::acceptor handed(io);
    if (!ec) handed.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), copy, ec);
    if (ec) {
        ::close(copy);
        throw boost::system::system_error(ec, "assign");
    }
    std::vector<tcp::acceptor> queues;
    queues.reserve(count);
    queues.push_back(std::move(handed));
    SharePort shares;
    queues.front().get_option(shares, ec);
    if (ec || !shares.value()) return queues;
    const tcp::endpoint bound = queues.front().local_endpoint();
    // More queues are room for floods, not the port itself: the server goes on without them.
    try {
        while (queues.size() < count) {
            tcp::acceptor queue = Bound(io, bound, true);
            queue.listen(backlog);
            queues.push_back(std::move(queue));
        }
    } catch (const boost::system::system_error&) {
    }
    return queues;
}

}  // namespace ObWebSock::details

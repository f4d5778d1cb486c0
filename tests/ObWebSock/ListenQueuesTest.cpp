#include "ObWebSock/details/ListenQueues.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "Platform/UniqueFd.h"

namespace {

using ObWebSock::details::ListenQueues;
using tcp = boost::asio::ip::tcp;

const tcp::endpoint c_anyLoopbackPort(boost::asio::ip::make_address("127.0.0.1"), 0);

// Connection attempts to the port, under way without blocking.
std::vector<Platform::UniqueFd> StartConnecting(unsigned short port, std::size_t count) {
    std::vector<Platform::UniqueFd> clients;
    const tcp::endpoint to(c_anyLoopbackPort.address(), port);
    for (std::size_t i = 0; i < count; ++i) {
        Platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        EXPECT_TRUE(fd.Valid());
        const int rc = ::connect(fd.Get(), to.data(), static_cast<socklen_t>(to.size()));
        EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
        clients.push_back(std::move(fd));
    }
    return clients;
}

// How many of the attempts completed their handshake before `limit` (a connection whose SYN a
// full queue dropped stays unconnected while nothing is accepted).
std::size_t WaitConnected(const std::vector<Platform::UniqueFd>& clients, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::size_t connected = 0;
    for (const Platform::UniqueFd& fd : clients) {
        pollfd one{fd.Get(), POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (::poll(&one, 1, static_cast<int>(std::max<long>(0, left.count()))) != 1) continue;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == 0) ++connected;
    }
    return connected;
}

std::size_t AcceptAll(std::vector<tcp::acceptor>& queues) {
    std::size_t accepted = 0;
    for (tcp::acceptor& queue : queues) {
        queue.non_blocking(true);
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = queue.accept(ec);
            if (ec) break;
            ++accepted;
        }
    }
    return accepted;
}

// Nothing is accepted meanwhile: what one queue of 8 cannot hold waits in the others. (One
// queue drops the SYNs past its 9th connection, and their retries, until it is drained.)
TEST(ListenQueues, ConnectionsPastOneQueueWaitInTheOthers) {
    constexpr int c_backlog = 8;
    constexpr std::size_t c_connections = 12;
    boost::asio::io_context io;
    std::vector<tcp::acceptor> queues = ListenQueues(io, c_anyLoopbackPort, 4, c_backlog);
    ASSERT_EQ(queues.size(), 4u);
    const unsigned short port = queues.front().local_endpoint().port();
    ASSERT_NE(port, 0);
    for (const tcp::acceptor& queue : queues) EXPECT_EQ(queue.local_endpoint().port(), port);

    const std::vector<Platform::UniqueFd> clients = StartConnecting(port, c_connections);
    // The kernel answers at once; a dropped SYN would be retried after 1 s and dropped again.
    EXPECT_EQ(WaitConnected(clients, std::chrono::milliseconds(3000)), c_connections);
    EXPECT_EQ(AcceptAll(queues), c_connections);
}

// However the port is held, by one socket or by sharing ones of this same uid (another
// instance of the server), sharing queues fail at their bind as one socket does.
TEST(ListenQueues, APortAlreadyHeldGivesAddressInUse) {
    boost::asio::io_context io;
    for (const std::size_t holders : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(holders);
        std::vector<tcp::acceptor> held = ListenQueues(io, c_anyLoopbackPort, holders, 16);
        const tcp::endpoint taken(c_anyLoopbackPort.address(), held.front().local_endpoint().port());
        for (const std::size_t count : {std::size_t{1}, std::size_t{4}}) {
            try {
                ListenQueues(io, taken, count, 16);
                ADD_FAILURE() << count << " queues bound a port held by " << holders;
            } catch (const boost::system::system_error& e) {
                EXPECT_EQ(e.code(), boost::asio::error::address_in_use) << e.what();
            }
        }
    }
}

}  // namespace

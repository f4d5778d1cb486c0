#pragma once

// Listening sockets that share one port. Include in .cpp files only: Asio is heavy.

#include <cstddef>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ObWebSock::details {

// `count` sockets listening on `endpoint` (on the port the first is given where its port is 0),
// each with an accept queue of its own of `backlog` connections (the kernel caps it at
// net.core.somaxconn). With more than one they share the port (SO_REUSEPORT) and the kernel
// spreads new connections over them by their addresses, so that many more connections can wait
// to be accepted than one queue holds. A port another socket holds still fails with "address
// in use", as it does for one socket. Throws boost::system::system_error.
std::vector<boost::asio::ip::tcp::acceptor> ListenQueues(boost::asio::io_context& io,
                                                         const boost::asio::ip::tcp::endpoint& endpoint,
                                                         std::size_t count, int backlog);

// The same around a socket that listens already (handed over; the server serves a copy of
// it): the others bind beside it only where it shares its port (SO_REUSEPORT), else it is the
// only queue. Throws boost::system::system_error.
std::vector<boost::asio::ip::tcp::acceptor> ListenQueuesBeside(boost::asio::io_context& io, int listening,
                                                               std::size_t count, int backlog);

}  // namespace ObWebSock::details

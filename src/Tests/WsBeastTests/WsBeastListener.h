#pragma once

// The sample server's acceptor: binds and listens when made, hands each accepted
// connection to a new session and stops the I/O context when the first session ends.
// Include in .cpp files only (Asio).

#include <atomic>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include "ObLogV2/ObLogNodeV2.h"

namespace WsBeastTests {

class WsBeastListener : public std::enable_shared_from_this<WsBeastListener> {
public:
    // Opens, binds and listens; the first step that fails prints its failure line and
    // leaves the listener not listening.
    WsBeastListener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint);
    WsBeastListener(const WsBeastListener&) = delete;
    WsBeastListener& operator=(const WsBeastListener&) = delete;

    bool Listening() const { return m_listening; }
    // Starts accepting; only on a listening listener.
    void Run();
    // Stops the I/O context (posted). Later calls do nothing: sessions that are torn down
    // with the I/O context call it again.
    void Stop();

private:
    void DoAccept();
    void OnAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);

    ObLogV2::Log m_log;
    boost::asio::io_context& m_ioc;
    boost::asio::ip::tcp::acceptor m_acceptor;
    bool m_listening = false;
    std::atomic<bool> m_stopped{false};  // sessions may end on other I/O threads
};

}  // namespace WsBeastTests

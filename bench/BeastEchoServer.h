#pragma once

// The "theirs" side of the WebSocket benchmarks: a bare Beast echo server (the echo session
// of Beast's own asynchronous server example, reduced) on 127.0.0.1, a port of the system's
// choice, its own thread; it serves the first connection. Destroying it stops the thread.
// As in that example, the session runs with Beast's suggested server time-outs: a server
// that drops idle connections (ours does) restarts its idle timer on every message.

#include <memory>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace BenchBeast {

class EchoSession : public std::enable_shared_from_this<EchoSession> {
public:
    explicit EchoSession(boost::asio::ip::tcp::socket socket) : m_ws(std::move(socket)) {}
    void Start() {
        m_ws.set_option(
            boost::beast::websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
        m_ws.async_accept([self = shared_from_this()](boost::beast::error_code ec) {
            if (!ec) self->Read();
        });
    }

private:
    void Read() {
        m_ws.async_read(m_buffer, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
            if (ec) return;
            self->m_ws.text(self->m_ws.got_text());
            self->m_ws.async_write(self->m_buffer.data(), [self](boost::beast::error_code writeEc, std::size_t) {
                if (writeEc) return;
                self->m_buffer.consume(self->m_buffer.size());
                self->Read();
            });
        });
    }

    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;
};

class EchoServer {
public:
    EchoServer() : m_acceptor(m_context, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        m_acceptor.async_accept([](boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (!ec) std::make_shared<EchoSession>(std::move(socket))->Start();
        });
        m_thread = std::thread([this] { m_context.run(); });
    }
    ~EchoServer() {
        m_context.stop();
        m_thread.join();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    boost::asio::ip::tcp::endpoint Endpoint() const { return m_acceptor.local_endpoint(); }

private:
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
};

}  // namespace BenchBeast

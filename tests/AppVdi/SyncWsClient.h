#pragma once

// A blocking WebSocket client on loopback for the listener tests (Beast's, so it shares no
// code with ours). It can also write the
// header of a frame alone, as a peer that streams a large frame does.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "Support/Journal.h"

namespace WsTesting {

class SyncClient {
public:
    explicit SyncClient(int port) : m_ws(m_context) {
        m_ws.read_message_max(0);  // any size: the service's bounds are under test, not the client's
        boost::system::error_code ec;
        m_ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
        const timeval limit{static_cast<time_t>(Testing::Journal::c_patience.count()), 0};
        if (!ec) ::setsockopt(m_ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (!ec) m_ws.handshake("127.0.0.1", "/", ec);
        m_ok = !ec;
    }
    bool Ok() const { return m_ok; }
    // The client's socket, for a test that hands it to another process too.
    int NativeHandle() { return m_ws.next_layer().native_handle(); }
    // The port of the client's own end (the server's peer port); -1 when not connected.
    int LocalPort() const {
        boost::system::error_code ec;
        const auto local = m_ws.next_layer().local_endpoint(ec);
        return ec ? -1 : local.port();
    }
    bool Send(const std::string& text) {
        boost::system::error_code ec;
        m_ws.write(boost::asio::buffer(text), ec);
        return !ec;
    }
    // Nothing when the connection ended (a socket time-out of the journal's patience is set,
    // but Asio's blocking read may wait on past it).
    std::optional<std::string> Read() {
        boost::beast::flat_buffer message;
        boost::system::error_code ec;
        // A socket with a receive time-out is not restarted after a signal (a child's end
        // reaped by the process under test interrupts it; the stream reports it as
        // interrupted or cancelled): the read is made again, within the patience.
        const auto until = std::chrono::steady_clock::now() + Testing::Journal::c_patience;
        // Process-wide signals go to the process's other threads meanwhile.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        do {
            ec.clear();
            m_ws.read(message, ec);
        } while ((ec == boost::asio::error::interrupted || ec == boost::asio::error::operation_aborted) &&
                 std::chrono::steady_clock::now() < until);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (ec) return std::nullopt;
        return boost::beast::buffers_to_string(message.data());
    }
    void Close() { m_ws.next_layer().close(); }
    // The closing handshake: a close frame with code and reason, then the peer's answer.
    bool CloseWithFrame(std::uint16_t code, const std::string& reason) {
        boost::system::error_code ec;
        const auto closeCode = static_cast<boost::beast::websocket::close_code>(code);
        m_ws.close(boost::beast::websocket::close_reason(closeCode, reason), ec);
        return !ec;
    }
    // Whether a message or the end comes within the patience (a blocking read could wait on
    // past it).
    bool WaitReadable() {
        pollfd readable{m_ws.next_layer().native_handle(), POLLIN, 0};
        const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(Testing::Journal::c_patience);
        return ::poll(&readable, 1, static_cast<int>(patience.count())) == 1;
    }
    // True when the connection ends, without a message first, within the patience.
    bool Closed() { return WaitReadable() && !Read().has_value(); }

    // The header of a text frame of length bytes and the first payloadBytes of its payload
    // (masked with a zero key: the bytes go as they are); the rest never follows.
    bool SendFrameStart(std::uint64_t length, std::size_t payloadBytes) {
        // A final text frame, masked; its length in the shortest form, as the protocol asks.
        std::string bytes = {'\x81'};
        const int lengthBytes = length < 126 ? 0 : length < 0x10000 ? 2 : 8;
        bytes += static_cast<char>(0x80 | (lengthBytes == 0 ? length : lengthBytes == 2 ? 126 : 127));
        for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8) {
            bytes += static_cast<char>((length >> shift) & 0xFF);
        }
        bytes.append(4, '\0');
        bytes.append(payloadBytes, 'a');
        boost::system::error_code ec;
        boost::asio::write(m_ws.next_layer(), boost::asio::buffer(bytes), ec);
        return !ec;
    }
    // The code of the close frame that ended the connection; nothing when it ended without
    // one, a message came instead, or nothing came in time. Read asynchronously within the
    // patience: the close frame may already wait in the stream's own buffer, where the
    // socket shows nothing to read.
    std::optional<int> CloseCode() {
        boost::beast::flat_buffer message;
        std::optional<boost::system::error_code> ended;
        m_ws.async_read(message, [&ended](boost::system::error_code ec, std::size_t) { ended = ec; });
        m_context.restart();
        m_context.run_for(Testing::Journal::c_patience);
        if (!ended) {
            boost::system::error_code ignored;
            m_ws.next_layer().cancel(ignored);
            m_context.restart();
            m_context.run();
            return std::nullopt;
        }
        if (*ended != boost::beast::websocket::error::closed) return std::nullopt;
        return static_cast<int>(m_ws.reason().code);
    }
    // The reason of that close frame, once CloseCode has read it.
    std::string CloseReason() const { return std::string(m_ws.reason().reason.c_str()); }
    // The bytes that wait in the socket, not read yet.
    std::size_t Unread() {
        int bytes = 0;
        if (::ioctl(m_ws.next_layer().native_handle(), FIONREAD, &bytes) != 0) return 0;
        return static_cast<std::size_t>(bytes);
    }

private:
    boost::asio::io_context m_context;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
    bool m_ok = false;
};

}  // namespace WsTesting

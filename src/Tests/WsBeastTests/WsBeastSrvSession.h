#pragma once

// One connection of the sample server: completes the WebSocket handshake, then sends every
// message back unchanged and of the same kind. Every pending operation holds the session, so
// it lives until its connection is over; its destruction calls the stop function.
// Include in .cpp files only (Beast).

#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "ObLogV2/ObLogNodeV2.h"

namespace WsBeastTests {

class WsBeastSrvSession : public std::enable_shared_from_this<WsBeastSrvSession> {
public:
    using StopFn = std::function<void()>;

    WsBeastSrvSession(boost::asio::ip::tcp::socket&& socket, StopFn stop);
    ~WsBeastSrvSession();
    WsBeastSrvSession(const WsBeastSrvSession&) = delete;
    WsBeastSrvSession& operator=(const WsBeastSrvSession&) = delete;

    void Run();

private:
    void OnRun();
    void OnAccept(boost::beast::error_code ec);
    void DoRead();
    void OnRead(boost::beast::error_code ec, std::size_t bytes);
    void OnWrite(boost::beast::error_code ec, std::size_t bytes);

    ObLogV2::Log m_log;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;
    StopFn m_stop;
};

// The failure line of a step: "'<step>' '<message>'".
void ReportStepFailure(const char* step, const boost::beast::error_code& ec);

}  // namespace WsBeastTests

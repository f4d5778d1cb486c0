/*
 * Echoes the messages of one accepted connection. After the WebSocket handshake, reading and
 * writing alternate through DoRead, OnRead and OnWrite, with one shared buffer that holds a
 * message until its echo is sent. The pending operation owns the session through a shared pointer.
 * When a handler returns without starting another, the session is destroyed, and its destructor
 * calls the stop callback given at construction.
 */
#include "Tests/WsBeastTests/WsBeastSrvSession.h"

#include <string>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <fmt/format.h>

#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Tests/WsBeastTests/WsBeastCommon.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"

namespace WsBeastTests {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The listener uses it too. A failed bind gives 'bind' followed by the system's message in quotes.
void ReportStepFailure(const char* step, const beast::error_code& ec) {
    ConsoleLine(fmt::format("'{}' '{}'", step, ec.message()));
}

// Sessions may overlap: each gets a numbered node of its own.
WsBeastSrvSession::WsBeastSrvSession(boost::asio::ip::tcp::socket&& socket, StopFn stop)
    : m_log(ObLog::Root(), "Session", ObLogV2::CtorMode::Generator, ObLogV2::ChildrenDetach::Forbid),
      m_ws(std::move(socket)),
      m_stop(std::move(stop)) {}

WsBeastSrvSession::~WsBeastSrvSession() {
    // Placed here so that a normal close, a failed step and the teardown of the I/O context are
    // all reported the same way.
    if (m_stop) m_stop();
}

void WsBeastSrvSession::Run() {
    m_log.Add(ObLogV2::TagInfo(), "Run");
    // Moves to the stream's own strand, since the caller runs in the listener's handler. Needs a
    // shared_ptr owner already.
    boost::asio::dispatch(m_ws.get_executor(), beast::bind_front_handler(&WsBeastSrvSession::OnRun, shared_from_this()));
}

void WsBeastSrvSession::OnRun() {
    m_log.Add(ObLogV2::TagInfo(), "OnRun");
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Must be set before async_accept, which sends the response that it edits.
    m_ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "Boost.Beast/345 websocket-server-async");
    }));
    m_ws.async_accept(beast::bind_front_handler(&WsBeastSrvSession::OnAccept, shared_from_this()));
}

void WsBeastSrvSession::OnAccept(beast::error_code ec) {
    m_log.Add(ObLogV2::TagInfo(), "OnAccept");
    if (ec) return ReportStepFailure("accept", ec);
    DoRead();
}

void WsBeastSrvSession::DoRead() {
    m_log.Add(ObLogV2::TagInfo(), "DoRead");
    m_ws.async_read(m_buffer, beast::bind_front_handler(&WsBeastSrvSession::OnRead, shared_from_this()));
}

void WsBeastSrvSession::OnRead(beast::error_code ec, std::size_t) {
    m_log.Add(ObLogV2::TagInfo(), "OnRead");
    // An expected end, so no failure line is printed; returning without a new operation releases
    // the session.
    if (ec == websocket::error::closed) return;  // the peer closed normally
    if (ec) return ReportStepFailure("read", ec);
    const std::string content = beast::buffers_to_string(m_buffer.data());
    // Gives the echo the type of the message received: text stays text and binary stays binary.
    m_ws.text(m_ws.got_text());
    if (m_ws.got_text()) {
        m_log.Add(ObLogV2::TagInfo(), L"OnRead text '{}'", Utils::Utf8ToWide(content));
    } else {
        const std::string dump =
            content.empty() ? std::string() : Utils::ByteArray(content.data(), content.size(), 0).ToString();
        m_log.Add(ObLogV2::TagInfo(), "OnRead binary {{ {} }}", dump);
    }
    // Sends straight from m_buffer, so its content must stay untouched until OnWrite.
    m_ws.async_write(m_buffer.data(), beast::bind_front_handler(&WsBeastSrvSession::OnWrite, shared_from_this()));
}

void WsBeastSrvSession::OnWrite(beast::error_code ec, std::size_t bytes) {
    m_log.Add(ObLogV2::TagInfo(), "OnWrite");
    if (ec) return ReportStepFailure("write", ec);
    m_log.Add(ObLogV2::TagInfo(), "OnWrite, bytes_transferred: {}", bytes);
    // Empties the buffer now that the echo is out; the next read would otherwise append, and the
    // old message would be echoed again.
    m_buffer.consume(m_buffer.size());
    DoRead();
}

}  // namespace WsBeastTests

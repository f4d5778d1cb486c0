// The run mode "WsBeastClient": a WebSocket client written straight on Beast's asynchronous
// operations, the peer of "WsBeastServer". It sends the given text, reads the echo, sends
// eight binary bytes, reads that echo and closes normally; every step is logged.
//     velorin-vdi /entry WsBeastClient <text> [port]
// Exit code 0 after the normal close, 1 when a step failed, 2 for bad parameters.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/details/WsAsioError.h"
#include "Tests/WsBeastTests/WsBeastCommon.h"
#include "Utils/ByteArray.h"
#include "Utils/DelayInit.h"
#include "Utils/ExeName.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Bounds the TCP connect alone; the name lookup before it runs without this deadline.
constexpr auto c_connectTimeout = std::chrono::seconds(30);

// How the exchange ended, read by the entry once the I/O context is out of work.
struct Outcome {
    bool m_closed = false;
    // Set by Fail and never cleared, so one failed step decides the exit code.
    bool m_failed = false;
};

// Runs one exchange as a chain: resolve, connect, handshake, write and read the text, write and
// read the binary message, close. Each handler starts at most one further operation and binds a
// shared pointer to the session, so the pending operation keeps it alive. A failed step starts
// nothing more; the session then goes away with its handler and the I/O context runs out of work.
// The object must be owned by a shared_ptr before Run is called.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    ClientSession(net::io_context& ioc, Outcome& outcome)
        : m_log(ObLog::Root(), "Session", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
          m_resolver(net::make_strand(ioc)),
          m_ws(net::make_strand(ioc)),
          m_outcome(outcome) {}

    void Run(const std::string& host, const std::string& port, const std::wstring& text) {
        m_log.Add(ObLogV2::TagInfo(), "Run");
        m_host = host;
        m_port = port;
        // WebSocket text messages must be UTF-8. The member keeps the bytes alive until the write
        // is done, because net::buffer just points at them.
        m_text = Utils::WideToUtf8(text);
        m_log.Add(ObLogV2::TagInfo(), "host '{}' port '{}' text '{}'", m_host, m_port, m_text);
        m_resolver.async_resolve(m_host, m_port, beast::bind_front_handler(&ClientSession::OnResolve, shared_from_this()));
    }

private:
    // Records and prints the failure but starts no operation, so a handler that returns through it
    // ends the chain.
    void Fail(beast::error_code ec, const char* step) {
        m_outcome.m_failed = true;
        WsBeastTests::ConsoleLine(Utils::WideToAnsi(ObWebSock::details::ErrorTextOf(ec, step)));
    }

    void OnResolve(beast::error_code ec, tcp::resolver::results_type results) {
        m_log.Add(ObLogV2::TagInfo(), "OnResolve");
        if (ec) return Fail(ec, "resolve");
        // Has to be set before the connect that it guards; OnConnect clears it, or it would still
        // be running during later steps.
        beast::get_lowest_layer(m_ws).expires_after(c_connectTimeout);
        // Tries the resolved endpoints in turn until one accepts.
        beast::get_lowest_layer(m_ws).async_connect(
            results, beast::bind_front_handler(&ClientSession::OnConnect, shared_from_this()));
    }

    void OnConnect(beast::error_code ec, tcp::resolver::results_type::endpoint_type endpoint) {
        m_log.Add(ObLogV2::TagInfo(), "OnConnect");
        if (ec) return Fail(ec, "connect");
        // From here the WebSocket's own time-outs apply.
        beast::get_lowest_layer(m_ws).expires_never();
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        // The decorator edits the upgrade request, so it must be in place before async_handshake
        // sends that request.
        m_ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::user_agent, "Boost.Beast/345 websocket-client-async");
        }));
        // The handshake's Host field carries the port that was really connected: with port 1234
        // the host text now ends in ":1234".
        m_host += ':' + std::to_string(endpoint.port());
        m_ws.async_handshake(m_host, "/", beast::bind_front_handler(&ClientSession::OnHandshake, shared_from_this()));
    }

    void OnHandshake(beast::error_code ec) {
        m_log.Add(ObLogV2::TagInfo(), "OnHandshake");
        if (ec) return Fail(ec, "handshake");
        // The message type holds for later writes as well, until NextStep switches it to binary.
        m_ws.text(true);
        m_ws.async_write(net::buffer(m_text), beast::bind_front_handler(&ClientSession::OnWrite, shared_from_this()));
    }

    // Serves both the text and the binary write; each is followed by one read for its echo.
    void OnWrite(beast::error_code ec, std::size_t bytes) {
        m_log.Add(ObLogV2::TagInfo(), "OnWrite");
        if (ec) return Fail(ec, "write");
        m_log.Add(ObLogV2::TagInfo(), "OnWrite, bytes '{}'", bytes);
        // Completes with a whole message, even when that arrives in several frames.
        m_ws.async_read(m_buffer, beast::bind_front_handler(&ClientSession::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code ec, std::size_t bytes) {
        m_log.Add(ObLogV2::TagInfo(), "OnRead");
        if (ec) return Fail(ec, "read");
        const std::string content = beast::buffers_to_string(m_buffer.data());
        // Describes the message just read, so it is taken before another read starts.
        const bool binary = m_ws.got_binary();
        // Binary content is shown as ByteArray::ToString gives it, with an empty message giving an
        // empty text without building a ByteArray. Text content is decoded from UTF-8.
        const std::wstring description =
            binary ? Utils::AnsiToWide(content.empty() ? std::string()
                                                       : Utils::ByteArray(content.data(), content.size(), 0).ToString())
                   : Utils::Utf8ToWide(content);
        m_log.Add(ObLogV2::TagInfo(), L"OnRead, bytes '{}' {} -> {}", bytes, binary ? L"binary" : L"text", description);
        // async_read appends to the buffer. Without this the second echo would land behind the
        // first and both would be logged as one.
        m_buffer.consume(m_buffer.size());
        NextStep();
    }

    // Called after each echo. The first call finds the flag false and sends the binary message;
    // the second, after that message's echo, closes the connection.
    void NextStep() {
        if (!m_binarySent) {
            m_binarySent = true;
            // Eight characters, so eight bytes. Like m_text, the payload is a member because it
            // must outlive the asynchronous write.
            m_payload = Utils::ByteArray(std::string("Text bin"));
            m_ws.binary(true);
            const Utils::ByteArray& payload = m_payload;
            m_ws.async_write(net::buffer(payload.Data(), payload.Size()),
                             beast::bind_front_handler(&ClientSession::OnWrite, shared_from_this()));
            return;
        }
        // Sends the close frame and waits for the peer's; OnClose runs after that or after a
        // failure.
        m_ws.async_close(websocket::close_code::normal,
                         beast::bind_front_handler(&ClientSession::OnClose, shared_from_this()));
    }

    void OnClose(beast::error_code ec) {
        m_log.Add(ObLogV2::TagInfo(), "OnClose");
        if (ec) return Fail(ec, "close");
        m_outcome.m_closed = true;
        Utils::FmtCout::Instance().Write(beast::buffers_to_string(m_buffer.data()));
    }

    ObLogV2::Log m_log;
    tcp::resolver m_resolver;
    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    std::string m_host;
    std::string m_port;
    std::string m_text;
    Utils::ByteArray m_payload;
    bool m_binarySent = false;  // one session per run: the member stands for a process-wide flag
    // Owned by the entry and must outlive the session, which writes to it from its handlers.
    Outcome& m_outcome;
};

void PrintUsage() {
    const std::string usage = "Usage: " + Utils::ExeName::Instance().GetExePath().string() +
                              " <text>\nExample: Tryout.exe \"Hello, world!\"";
    WsBeastTests::ConsoleLine(usage);
    ObLog::Root().Add(ObLogV2::TagError(), L"{}", Utils::AnsiToWide(usage));
}

int RunWsBeastClient(const Utils::ArgStringList& args) {
    static_cast<void>(AppUtils::AppSetupInstance());  // configuration and logging, once per process
    ObLog::Root().Add(ObLogV2::TagInfo(), "ExecBeastClient enter");
    if (args.empty()) {
        PrintUsage();
        return 2;
    }
    // Index 1, because args[0] is the text to send.
    const std::optional<int> port = WsBeastTests::PortParam(args, 1);
    if (!port || *port == 0) {
        // PortParam has already printed an error for a bad text, so just the port 0, which a
        // server may use but a client cannot connect to, needs a message here.
        if (port) Utils::FmtCout::Instance().Write(std::string("error: port 0 names no server"));
        return 2;
    }
    const std::string host = "127.0.0.1";
    const std::string portText = std::to_string(*port);
    const std::wstring text = Utils::AnsiToWide(args[0]);
    ObLog::Root().Add(ObLogV2::TagInfo(), L"host '{}' port '{}' text '{}'", host, portText, text);
    // Declared outside the block so that it outlives the I/O context and any session still held by
    // a handler there.
    Outcome outcome;
    {
        net::io_context ioc;
        // The temporary pointer is gone after this statement; the resolve operation started by Run
        // now holds the session.
        std::make_shared<ClientSession>(ioc, outcome)->Run(host, portText, text);
        // Returns once no operation is pending, that is after the close or after the first failed
        // step.
        ioc.run();
    }
    ObLog::Root().Add(ObLogV2::TagInfo(), "ExecBeastClient exit");
    // Success needs the completed close: an exchange that just stopped would give 1 as well.
    return outcome.m_closed && !outcome.m_failed ? 0 : 1;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("WsBeastClient", RunWsBeastClient, false);

}  // namespace

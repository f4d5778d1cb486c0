#include "ObWebSock/details/WsConnect.h"

#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/details/ShareableArgs.h"
#include "ObWebSock/details/WebSockLog.h"
#include "ObWebSock/details/WsAsioError.h"
#include "ObWebSock/details/WsBeastAddress.h"
#include "ObWebSock/details/WsBeastUtils.h"
#include "Utils/AliveCallback.h"
#include "Utils/StringUtils.h"

namespace ObWebSock::details {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;

class WsConnect : public Utils::IVirtualDestroy {
public:
    WsConnect(AsioUtils::IoContextRef& io, const WebSockOptions& options, WsStream& stream, const ConnectCallback& cb)
        : m_log("WsConnect"),
          m_options(boost::make_shared<WebSockOptions>(options)),
          m_resolver(io.Context()),
          m_connectTimer(io.Context()),
          m_stream(stream),
          m_cb(cb) {
        ESS_ASSERT(m_cb);
        if (const std::optional<std::string> refusal = RefuseHandshakeInput(*m_options)) {
            // Reported through the queue: the owner learns the outcome after this call.
            const WsError error(WsErrorType::AsioGenericError, Utils::AnsiToWide("0 | " + *refusal));
            boost::asio::post(io.Context(), m_alive.Wrap<void()>([this, error] { Report(Connect::Error{error}); }));
            return;
        }
        if (m_options->m_connected) {
            JoinConnected(io, std::move(*m_options->m_connected));
            return;
        }
        StartResolve();
    }

    WsConnect(const WsConnect&) = delete;
    WsConnect& operator=(const WsConnect&) = delete;

private:
    void Report(const ConnectResult& result) { m_cb(result); }

    void Fail(const ErrorCode& ec, const char* step) { Report(Connect::Error{MakeWsError(ec, step)}); }

    // A socket connected before (handed to this process): the steps after the connect follow,
    // from the queue as after a connect of our own.
    void JoinConnected(AsioUtils::IoContextRef& io, Platform::UniqueFd connected) {
        ErrorCode ec;
        if (!connected) {
            ec = boost::asio::error::bad_descriptor;  // taken by an earlier connection
        } else {
            beast::get_lowest_layer(m_stream).assign(tcp::v4(), connected.Get(), ec);
            if (!ec) static_cast<void>(connected.Release());  // the stream's now
        }
        boost::asio::post(io.Context(), m_alive.Wrap<void()>([this, ec] { OnConnect(ec); }));
    }

    void StartResolve() {
        auto args = std::make_shared<AddrArgs>(*m_options);
        m_resolver.async_resolve(args->m_hostName, args->m_service,
                                 m_alive.Wrap<void(ErrorCode, tcp::resolver::results_type)>(
                                     [this, args](ErrorCode ec, tcp::resolver::results_type results) {
                                         OnResolve(ec, std::move(results));
                                     }));
    }

    void OnResolve(const ErrorCode& ec, const tcp::resolver::results_type& results) {
        if (ec) return Fail(ec, "async_resolve failed");
        // One expiry for the whole connect step, whatever the number of end points: closing
        // the socket ends the attempt under way, which then reports the time-out.
        m_connectTimer.expires_after(m_options->m_connectTimeout);
        m_connectTimer.async_wait(m_alive.Wrap<void(ErrorCode)>([this](ErrorCode timerEc) {
            // A cancel does not stop an expiry already queued: the flag does.
            if (timerEc || m_connectEnded) return;
            m_connectTimedOut = true;
            ErrorCode closeEc;
            beast::get_lowest_layer(m_stream).close(closeEc);
        }));
        boost::asio::async_connect(beast::get_lowest_layer(m_stream), results,
                                   m_alive.Wrap<void(ErrorCode, tcp::endpoint)>(
                                       [this](ErrorCode connectEc, const tcp::endpoint&) { OnConnect(connectEc); }));
    }

    void OnConnect(ErrorCode ec) {
        m_connectEnded = true;
        m_connectTimer.cancel();
        if (m_connectTimedOut) ec = beast::error::timeout;
        if (ec) return Fail(ec, "async_connect failed");
        // Messages are small and answered: none may wait for the peer's delayed ack.
        ErrorCode noDelayEc;
        beast::get_lowest_layer(m_stream).set_option(tcp::no_delay(true), noDelayEc);

        websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.handshake_timeout = m_options->m_handshakeTimeout;
        m_stream.set_option(timeouts);
        m_stream.set_option(websocket::stream_base::decorator(
            [options = m_options](websocket::request_type& request) { Decorate(*options, request); }));

        const AddrResult remote = RemoteHostInf(m_stream);
        if (!remote) return Report(Connect::Error{remote.Err()});
        const AddrResult local = LocalHostInf(m_stream);
        if (!local) return Report(Connect::Error{local.Err()});
        if (m_options->m_serverCheck) {
            if (const std::optional<std::string> refusal = m_options->m_serverCheck(*local, *remote)) {
                // Closed unwritten: the server gets nothing of ours, not even the upgrade request.
                ErrorCode closeEc;
                beast::get_lowest_layer(m_stream).close(closeEc);
                return Report(Connect::Error{WsError(WsErrorType::UntrustedServerError, Utils::Utf8ToWide(*refusal))});
            }
        }

        auto args = std::make_shared<HandshakeArgs>(*remote, *local, *m_options);
        m_log->Add(ObLogV2::TagInfo(), "AddrToConnect: {}, Url: {}, local '{}'", args->m_hostHeader, args->m_target,
                   AddrDetailsText(args->m_locAddr));
        auto response = std::make_shared<websocket::response_type>();
        m_stream.async_handshake(*response, args->m_hostHeader, args->m_target,
                                 m_alive.Wrap<void(ErrorCode)>([this, args, response](ErrorCode handshakeEc) {
                                     if (handshakeEc) return FailHandshake(handshakeEc, *response);
                                     Report(Connect::Connected{args->m_locAddr, args->m_remAddr});
                                 }));
    }

    // A server that refuses the upgrade says with its status and body why: the owner hears it.
    void FailHandshake(const ErrorCode& ec, const websocket::response_type& response) {
        WsError error = MakeWsError(ec, "async_handshake failed");
        // Only a response read whole declines: a stream that ended unanswered leaves beast's
        // own stand-in status behind.
        const unsigned status = response.result_int();
        if (ec == websocket::error::upgrade_declined && status != 101) {
            error.m_refusedStatus = static_cast<int>(status);
            error.m_text += Utils::AnsiToWide(RefusalText(response));
        }
        Report(Connect::Error{error});
    }

    // ": HTTP <status> <reason>: <the body's first line>", printable ASCII only and bounded:
    // the server's words are not trusted to be fit for a log line.
    static std::string RefusalText(const websocket::response_type& response) {
        constexpr std::size_t c_mostBodyChars = 200;
        std::string body;
        for (const char c : response.body()) {
            if (c == '\r' || c == '\n' || body.size() == c_mostBodyChars) break;
            body += (c >= 0x20 && c < 0x7f) ? c : '?';
        }
        std::string reason;
        for (const char c : response.reason()) reason += (c >= 0x20 && c < 0x7f) ? c : '?';
        std::string text = ": HTTP " + std::to_string(response.result_int());
        if (!reason.empty()) text += " " + reason.substr(0, 64);
        if (!body.empty()) text += ": " + body;
        return text;
    }

    static void Decorate(const WebSockOptions& options, websocket::request_type& request) {
        request.set(beast::http::field::user_agent, c_userAgent);
        // Checked for CR and LF before connecting; set() replaces a field of the same name.
        for (const auto& [name, value] : options.m_extraHandshakeHeaders) request.set(name, value);
    }

    WebSockLog m_log;
    boost::shared_ptr<const WebSockOptions> m_options;
    tcp::resolver m_resolver;
    boost::asio::steady_timer m_connectTimer;
    bool m_connectEnded = false;
    bool m_connectTimedOut = false;
    WsStream& m_stream;
    ConnectCallback m_cb;
    Utils::AliveCallback<Utils::details::ThreadSafe> m_alive;  // last: dies first
};

}  // namespace

std::unique_ptr<Utils::IVirtualDestroy> CreateWsConnect(AsioUtils::IoContextRef& io, const WebSockOptions& options,
                                                        WsStream& stream, const ConnectCallback& cb) {
    return std::make_unique<WsConnect>(io, options, stream, cb);
}

}  // namespace ObWebSock::details

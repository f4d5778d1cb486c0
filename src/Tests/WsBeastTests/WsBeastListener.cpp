/*
 * Accepts connections for the sample echo server and gives each one its own session. The
 * constructor does the socket setup, and Run may follow just when Listening is true. After that
 * DoAccept and OnAccept call each other in turn, so one accept is pending at a time. The end of a
 * session calls Stop, which ends the I/O context and with it the whole server.
 */
#include "Tests/WsBeastTests/WsBeastListener.h"

#include <limits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Tests/WsBeastTests/WsBeastSrvSession.h"

namespace WsBeastTests {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

WsBeastListener::WsBeastListener(net::io_context& ioc, const tcp::endpoint& endpoint)
    : m_log(ObLog::Root(), "Listener", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_ioc(ioc),
      m_acceptor(ioc) {
    beast::error_code ec;
    // Each step runs only after the ones before succeeded; the first failure is reported.
    const auto failed = [&ec](const char* step) {
        if (ec) ReportStepFailure(step, ec);
        return static_cast<bool>(ec);
    };
    m_acceptor.open(endpoint.protocol(), ec);
    if (failed("open")) return;
    // Takes effect for the bind, so it has to come before it.
    m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (failed("set_option")) return;
    m_acceptor.bind(endpoint, ec);
    if (failed("bind")) return;
    // Asks the socket instead of using the given endpoint: with port 0 the system has just chosen
    // the real one.
    const tcp::endpoint local = m_acceptor.local_endpoint(ec);
    m_log.Add(ObLogV2::TagInfo(), "address '{}' port '{}'", local.address().to_string(), local.port());
    // The system caps the backlog at its own maximum.
    m_acceptor.listen(std::numeric_limits<int>::max(), ec);
    if (failed("listen")) return;
    m_listening = true;
}

void WsBeastListener::Run() {
    m_log.Add(ObLogV2::TagInfo(), "Run");
    DoAccept();
}

void WsBeastListener::DoAccept() {
    m_log.Add(ObLogV2::TagInfo(), "DoAccept");
    // Each connection gets a strand of its own, so the handlers of one session do not run at the
    // same time.
    m_acceptor.async_accept(net::make_strand(m_ioc),
                            beast::bind_front_handler(&WsBeastListener::OnAccept, shared_from_this()));
}

void WsBeastListener::OnAccept(beast::error_code ec, tcp::socket socket) {
    m_log.Add(ObLogV2::TagInfo(), "OnAccept");
    if (ec) {
        ReportStepFailure("accept", ec);
    } else {
        // A weak pointer, so an open session does not prolong the listener's life; without a
        // listener the callback does nothing.
        const std::weak_ptr<WsBeastListener> self = weak_from_this();
        std::make_shared<WsBeastSrvSession>(std::move(socket), [self] {
            if (const auto listener = self.lock()) listener->Stop();
        })->Run();
    }
    DoAccept();
}

void WsBeastListener::Stop() {
    // The exchange lets exactly one caller through, even when sessions end on different threads.
    if (m_stopped.exchange(true)) return;
    m_log.Add(ObLogV2::TagInfo(), "Stop");
    // self keeps the listener alive until the posted handler has run.
    net::post(m_ioc, [this, self = shared_from_this()] {
        m_log.Add(ObLogV2::TagInfo(), "Do Stop");
        m_ioc.stop();
    });
}

}  // namespace WsBeastTests

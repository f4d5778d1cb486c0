// A burst written on a message thread's socket with TCP_NODELAY: the sends after the first
// are held back in the kernel and pushed as the thread next looks at its sockets. A socket
// without the option is left to the kernel's own gathering (Nagle's), and keeps it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "Platform/TcpHeldSends.h"
#include "Platform/TcpStreamProgress.h"
#include "WsTestSupport.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using ObWebSock::details::WsStream;
using WsTesting::PeerThread;

TEST(WsHeldSends, ABurstWaitsInTheKernelUntilTheThreadLooksAtItsSockets) {
    for (const bool noDelay : {true, false}) {
        SCOPED_TRACE(noDelay ? "TCP_NODELAY" : "the kernel's own gathering");
        PeerThread peer;
        std::string received;
        peer.Serve([&](PeerThread::Socket& socket) {
            beast::websocket::stream<PeerThread::Socket&> ws(socket);
            boost::system::error_code ec;
            ws.accept(ec);
            for (int i = 0; i < 3 && !ec; ++i) {
                beast::flat_buffer message;
                ws.read(message, ec);
                received += beast::buffers_to_string(message.data()) + " ";
            }
            while (!ec) {
                beast::flat_buffer rest;
                ws.read(rest, ec);  // until our end
            }
        });
        AsioUtils::OwnIoContext own;
        own.TakeReadyWork();
        {
            WsStream stream(own.Context());
            auto& socket = stream.next_layer().next_layer();
            socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                   static_cast<unsigned short>(peer.Port())));
            socket.set_option(asio::ip::tcp::no_delay(noDelay));
            bool upgraded = false;
            stream.async_handshake("127.0.0.1", "/", [&](boost::system::error_code ec) {
                ASSERT_FALSE(ec) << ec.message();
                upgraded = true;
            });
            ASSERT_TRUE(WsTesting::Drive(own, upgraded));

            // Each write once the one before has ended, as ready work: no look between them.
            bool written = false;
            stream.async_write(asio::buffer(std::string("one")), [&](boost::system::error_code ec, std::size_t) {
                ASSERT_FALSE(ec);
                stream.async_write(asio::buffer(std::string("two")), [&](boost::system::error_code ec, std::size_t) {
                    ASSERT_FALSE(ec);
                    stream.async_write(asio::buffer(std::string("three")),
                                       [&](boost::system::error_code ec, std::size_t) {
                                           ASSERT_FALSE(ec);
                                           written = true;
                                       });
                });
            });
            for (int turn = 0; turn < 10 && !written; ++turn) own.RunReady();
            ASSERT_TRUE(written);
            const int fd = socket.native_handle();
            const std::optional<Platform::TcpSendState> held = Platform::TcpSendProgress(fd);
            ASSERT_TRUE(held);
            if (noDelay) {
                // "two" and "three", each behind its header and mask.
                EXPECT_EQ(held->m_notSent, (2u + 4u + 3u) + (2u + 4u + 5u));
                own.Poll();  // a look
                const std::optional<Platform::TcpSendState> pushed = Platform::TcpSendProgress(fd);
                ASSERT_TRUE(pushed);
                EXPECT_EQ(pushed->m_notSent, 0u);
            } else {
                // Nagle holds them while "one" is not acknowledged; the look leaves the option off.
                own.Poll();
                EXPECT_FALSE(Platform::TcpSendsAtOnce(fd));
            }
            boost::system::error_code ignored;
            socket.close(ignored);
        }
        peer.Join();
        own.End();
        EXPECT_EQ(received, "one two three ");
    }
}

}  // namespace

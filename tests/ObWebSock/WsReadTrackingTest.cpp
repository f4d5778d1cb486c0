// What read tracking rests on, without asking the kernel each time: the socket's own count
// of what it wrote matches the kernel's, on both of its ways to send; and on a message
// thread, where the peer's reads are looked up once the thread's turn is over, a message
// written in that turn is not taken for handled by a peer that reads it meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "ObWebSock/WebSocket.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "Platform/TcpStreamProgress.h"
#include "Support/Latch.h"
#include "WsTestSupport.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using ObWebSock::details::WsStream;
using WsTesting::PeerThread;
using SyncWs = websocket::stream<asio::ip::tcp::socket>;

// The upgrade, a text, a message larger than the two sockets hold (the peer starts reading
// only once it was handed over, so the socket takes it in parts) and a ping: what the socket
// counted is what the kernel says was written, on the send that goes to the system at once
// (a message thread's) and on the one that waits in the reactor.
TEST(WsWrittenCount, TheSocketCountsWhatTheKernelSaysWasWritten) {
    for (const bool sendAtOnce : {true, false}) {
        SCOPED_TRACE(sendAtOnce ? "sent at once" : "through the reactor");
        PeerThread peer;
        Testing::Latch bigHandedOver;
        peer.Serve([&](PeerThread::Socket& socket) {
            SyncWs ws(std::move(socket));
            boost::system::error_code ec;
            ws.accept(ec);
            bigHandedOver.Wait();
            for (int i = 0; i < 2 && !ec; ++i) {
                beast::flat_buffer message;
                ws.read(message, ec);
            }
            beast::flat_buffer rest;
            while (!ec) ws.read(rest, ec);  // the ping, then our end
        });
        AsioUtils::OwnIoContext own;
        if (sendAtOnce) own.TakeReadyWork();
        {
            WsStream stream(own.Context());
            stream.next_layer().next_layer().connect(
                asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer.Port())));
            const std::string text(100, 't');
            const std::string big(32 * 1024 * 1024, 'b');
            bool pinged = false;
            boost::system::error_code failure;
            const auto stop = [&](boost::system::error_code ec) {
                failure = ec;
                pinged = true;
            };
            stream.async_handshake("127.0.0.1", "/", [&](boost::system::error_code ec) {
                if (ec) return stop(ec);
                stream.async_write(asio::buffer(text), [&](boost::system::error_code ec, std::size_t) {
                    if (ec) return stop(ec);
                    stream.binary(true);
                    stream.async_write(asio::buffer(big), [&](boost::system::error_code ec, std::size_t) {
                        if (ec) return stop(ec);
                        stream.async_ping({}, stop);
                    });
                    bigHandedOver.Open();
                });
            });
            ASSERT_TRUE(WsTesting::Drive(own, pinged));
            ASSERT_FALSE(failure) << failure.message();
            const int fd = stream.next_layer().next_layer().native_handle();
            EXPECT_GT(stream.next_layer().BytesWritten(), big.size() + text.size());
            EXPECT_EQ(std::optional<std::uint64_t>(stream.next_layer().BytesWritten()), Platform::TcpBytesWritten(fd));
            boost::system::error_code ignored;
            stream.next_layer().next_layer().close(ignored);
        }
        peer.Join();
        own.End();
    }
}

// A message thread of the test.
class OwnerThread {
public:
    OwnerThread()
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "WsTrack"),
                   [this](iCore::MsgThread& thread) { m_pThread = &thread; }) {}
    void Run(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_pThread, fn); }

private:
    iCore::MsgThread* m_pThread = nullptr;
    iCore::ThreadRunnerFunc m_runner;
};

// Sends "a"; to the peer's answer it sends "b" and, while its turn lasts, waits until the
// peer has read it; "c" goes in a later turn. Notes what comes back as unread.
class Tracker : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    Tracker(int port, Testing::Latch& bRead, Testing::Latch& ended)
        : iCore::MsgObject(NotOwned), m_bRead(bRead), m_ended(ended) {
        m_socket = std::make_unique<ObWebSock::WebSocket>(*this, ObWebSock::WebSockOptions(port));
    }

    void WsOnConnected(ObWebSock::WebSocket& socket) override {
        socket.TrackPeerReads();
        socket.Send(ObWebSock::WsData(L"a"));
    }
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData&) override {
        socket.Send(ObWebSock::WsData(L"b"));
        m_bRead.Wait();
        PostLambda([this] { m_socket->Send(ObWebSock::WsData(L"c")); });
    }
    void WsOnUnread(ObWebSock::WebSocket&, const std::vector<ObWebSock::WsData>& data) override {
        for (const ObWebSock::WsData& text : data) m_unread.push_back(text.GetTextUtf8());
    }
    void WsOnError(ObWebSock::WebSocket&, const ObWebSock::WsError&) override { m_ended.Open(); }

    std::vector<std::string> m_unread;

private:
    Testing::Latch& m_bRead;
    Testing::Latch& m_ended;
    std::unique_ptr<ObWebSock::WebSocket> m_socket;
};

// The peer reads "a" and answers; it reads "b" while the owner's turn still runs and "c"
// after it, and dies. "b" and "c" were read after the answer: both come back, though the
// look-up at the end of the turn saw "b" read. So does "a": the kernel cannot tell that it
// was read before the answer, and the peer wrote nothing after the look-up.
TEST(WsReadTracking, AMessageWrittenInTheTurnThatReadTheAnswerIsNotTakenForHandled) {
    PeerThread peer;
    Testing::Latch bRead;
    Testing::Latch ended;
    peer.Serve([&](PeerThread::Socket& socket) {
        SyncWs ws(std::move(socket));
        boost::system::error_code ec;
        ws.accept(ec);
        beast::flat_buffer message;
        ws.read(message, ec);
        ws.write(asio::buffer(std::string("answer")), ec);
        message.clear();
        ws.read(message, ec);
        bRead.Open();
        message.clear();
        ws.read(message, ec);
        // Closed with data unread, as a killed process's socket is: the kernel resets it.
        ws.next_layer().set_option(asio::socket_base::linger(true, 0), ec);
        ws.next_layer().close(ec);
    });
    OwnerThread owner;
    std::unique_ptr<Tracker> tracker;
    owner.Run([&] { tracker = std::make_unique<Tracker>(peer.Port(), bRead, ended); });
    EXPECT_TRUE(ended.Wait());
    peer.Join();
    std::vector<std::string> unread;
    owner.Run([&] {
        unread = tracker->m_unread;
        tracker.reset();
    });
    EXPECT_EQ(unread, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace

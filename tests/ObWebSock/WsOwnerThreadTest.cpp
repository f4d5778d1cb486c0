// Where a message thread's WebSockets do their I/O: on the thread itself, so that a server,
// its connections and a client on one thread need no other thread; a connection claimed on
// another thread still reports there, in order.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "AsioUtils/IoContextHost.h"
#include "AsioUtils/OwnIoContext.h"
#include "ObWebSock/WebSocket.h"
#include "ObWebSock/WebSocketSrv.h"
#include "Platform/TcpStreamProgress.h"
#include "Platform/ThreadId.h"
#include "Support/Journal.h"
#include "Utils/StringUtils.h"
#include "WsTestSupport.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace ObWebSock;
using Testing::Journal;

// A message thread of the test, reached with blocking calls.
class OwnerThread {
public:
    explicit OwnerThread(const char* name)
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, name),
                   [this](iCore::MsgThread& thread) { m_pThread = &thread; }) {}

    void Run(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_pThread, fn); }
    iCore::MsgThread& Thread() { return *m_pThread; }
    Platform::ThreadId Id() {
        Platform::ThreadId id = 0;
        Run([&id] { id = Platform::GetCurrentThreadID(); });
        return id;
    }

private:
    iCore::MsgThread* m_pThread = nullptr;
    iCore::ThreadRunnerFunc m_runner;
};

// Echoes what its endpoint receives and notes on which thread each event came.
class Echo : public iCore::MsgObject, public IWebSockEvents {
public:
    Echo(Journal& journal, WebSockHandle& handle) : iCore::MsgObject(NotOwned), m_journal(journal) {
        m_socket = std::make_unique<WebSocket>(*this, handle);
    }

    void WsOnConnected(WebSocket&) override { Note("echo connected"); }
    void WsOnData(WebSocket& socket, const WsData& data) override {
        Note("echo data");
        socket.Send(data);
    }
    void WsOnError(WebSocket&, const WsError& error) override { Note("echo error " + Utils::WideToUtf8(error.m_text)); }

private:
    void Note(const std::string& what) {
        const bool here = getMsgThread().InCurrentThreadContext();
        m_journal.Add(what + (here ? " on its thread" : " elsewhere"));
    }

    Journal& m_journal;
    std::unique_ptr<WebSocket> m_socket;
};

// A server and a client to it; each connection goes to makeEcho.
class Pair : public iCore::MsgObject, public IWebSockSrvEvents, public IWebSockEvents {
public:
    using MakeEcho = std::function<void(WebSockHandle&)>;

    Pair(Journal& journal, MakeEcho makeEcho)
        : iCore::MsgObject(NotOwned), m_journal(journal), m_makeEcho(std::move(makeEcho)) {
        m_server = std::make_unique<WebSocketSrv>(*this, WebSockSrvOptions());
    }
    ~Pair() override {
        m_client.reset();
        m_server.reset();
    }

    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override {
        m_client = std::make_unique<WebSocket>(*this, WebSockOptions(addr.port));
    }
    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override { m_makeEcho(handle); }
    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_journal.Add("server error " + Utils::WideToUtf8(error.m_text));
    }
    void WsOnConnected(WebSocket& socket) override {
        socket.Send(WsData(std::wstring(L"h\u00e9llo")));
        socket.Send(WsData::FromUtf8("second \xF0\x9F\x98\x80"));
    }
    void WsOnData(WebSocket&, const WsData& data) override {
        m_journal.Add("client got " + data.GetTextUtf8() + " / shared I/O references " +
                      std::to_string(AsioUtils::IoContextHost::Instance().RefCount()));
    }
    void WsOnError(WebSocket&, const WsError& error) override {
        m_journal.Add("client error " + Utils::WideToUtf8(error.m_text));
    }

private:
    Journal& m_journal;
    MakeEcho m_makeEcho;
    std::unique_ptr<WebSocketSrv> m_server;
    std::unique_ptr<WebSocket> m_client;
};

TEST(WsOwnerThread, AServerItsConnectionAndAClientOnOneThreadNeedNoSharedIoThread) {
    Journal journal;
    OwnerThread owner("WsOwn");
    std::unique_ptr<Echo> echo;
    std::unique_ptr<Pair> pair;
    owner.Run([&] {
        pair = std::make_unique<Pair>(journal, [&](WebSockHandle& handle) {
            echo = std::make_unique<Echo>(journal, handle);
        });
    });
    ASSERT_FALSE(journal.WaitFor("client got ", 1).empty());
    owner.Run([&] {
        echo.reset();
        pair.reset();
    });
    EXPECT_EQ(journal.With("client got "),
              (std::vector<std::string>{"client got h\xC3\xA9llo / shared I/O references 0",
                                        "client got second \xF0\x9F\x98\x80 / shared I/O references 0"}));
    EXPECT_EQ(journal.With("echo "), (std::vector<std::string>{"echo connected on its thread", "echo data on its thread",
                                                               "echo data on its thread"}));
}

TEST(WsOwnerThread, AConnectionClaimedOnAnotherThreadReportsThereInOrder) {
    Journal journal;
    OwnerThread serverSide("WsSrvSide");
    OwnerThread echoSide("WsEchoSide");
    std::unique_ptr<Echo> echo;
    std::unique_ptr<Pair> pair;
    serverSide.Run([&] {
        pair = std::make_unique<Pair>(journal, [&](WebSockHandle& handle) {
            iCore::MsgThreadFn(echoSide.Thread(), [&, handle]() mutable {
                echo = std::make_unique<Echo>(journal, handle);
            });
        });
    });
    ASSERT_FALSE(journal.WaitFor("client got ", 1).empty());
    echoSide.Run([&] { echo.reset(); });  // its connection is closed on the server's thread
    serverSide.Run([&] { pair.reset(); });
    EXPECT_EQ(journal.With("client got ").size(), 2u);
    EXPECT_EQ(journal.With("echo "), (std::vector<std::string>{"echo connected on its thread", "echo data on its thread",
                                                               "echo data on its thread"}));
}

// A client that sends one message larger than a socket takes at once, then small ones, and
// notes what comes back: the size and ends of each.
class BurstClient : public iCore::MsgObject, public IWebSockEvents {
public:
    BurstClient(Journal& journal, int port) : iCore::MsgObject(NotOwned), m_journal(journal) {
        m_socket = std::make_unique<WebSocket>(*this, WebSockOptions(port));
    }

    static std::string Big() {
        std::string text(4 << 20, 'b');
        text.front() = '<';
        text.back() = '>';
        return text;
    }

private:
    void WsOnConnected(WebSocket& socket) override {
        socket.Send(WsData::FromUtf8(Big()));
        for (const char* small : {"one", "two", "three"}) socket.Send(WsData::FromUtf8(small));
    }
    void WsOnData(WebSocket&, const WsData& data) override {
        const std::string text = data.GetTextUtf8();
        m_journal.Add(text.size() > 16 ? "big " + std::to_string(text.size()) + " " + text.front() + text.back() +
                                             (text == Big() ? " intact" : " changed")
                                       : "small " + text);
    }
    void WsOnError(WebSocket&, const WsError& error) override {
        m_journal.Add("error " + Utils::WideToUtf8(error.m_text));
    }

    Journal& m_journal;
    std::unique_ptr<WebSocket> m_socket;
};

// A server whose connections echo on the thread of the server.
class EchoServer : public iCore::MsgObject, public IWebSockSrvEvents {
public:
    EchoServer(Journal& journal, std::function<void(int)> onListen)
        : iCore::MsgObject(NotOwned), m_journal(journal), m_onListen(std::move(onListen)) {
        m_server = std::make_unique<WebSocketSrv>(*this, WebSockSrvOptions());
    }
    ~EchoServer() override {
        m_echo.reset();
        m_server.reset();
    }

    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override { m_onListen(addr.port); }
    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override {
        m_echo = std::make_unique<Echo>(m_journal, handle);
    }
    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_journal.Add("server error " + Utils::WideToUtf8(error.m_text));
    }

private:
    Journal& m_journal;
    std::function<void(int)> m_onListen;
    std::unique_ptr<WebSocketSrv> m_server;
    std::unique_ptr<Echo> m_echo;
};

// Each end with a single socket on a thread of its own: a send the socket takes only in
// part goes on where it stopped, and the messages after it wait for it.
TEST(WsOwnerThread, AMessageTheSocketTakesInPartsAndTheSmallOnesAfterItComeBackWholeAndInOrder) {
    Journal journal;
    OwnerThread serverSide("WsSrvSide");
    OwnerThread clientSide("WsCliSide");
    std::unique_ptr<EchoServer> server;
    std::unique_ptr<BurstClient> client;
    serverSide.Run([&] {
        server = std::make_unique<EchoServer>(journal, [&](int port) {
            iCore::MsgThreadFn(clientSide.Thread(),
                               [&, port] { client = std::make_unique<BurstClient>(journal, port); });
        });
    });
    ASSERT_FALSE(journal.WaitFor("small three").empty());
    clientSide.Run([&] { client.reset(); });
    serverSide.Run([&] { server.reset(); });
    EXPECT_EQ(journal.With("big "), (std::vector<std::string>{"big 4194304 <> intact"}));
    EXPECT_EQ(journal.With("small "), (std::vector<std::string>{"small one", "small two", "small three"}));
    EXPECT_TRUE(journal.With("error").empty());
}

// A server on the test's message thread that keeps each connection it accepts; what they
// receive is the subclass's. It notes "listening" once its port is known.
class Accepting : public iCore::MsgObject, public IWebSockSrvEvents, public IWebSockEvents {
public:
    int Port() const { return m_port; }

protected:
    explicit Accepting(Journal& journal) : iCore::MsgObject(NotOwned), m_journal(journal) {}
    ~Accepting() override { StopServing(); }

    void Serve() { m_server = std::make_unique<WebSocketSrv>(*this, WebSockSrvOptions()); }
    void StopServing() {
        m_accepted.clear();
        m_server.reset();
    }
    // Before "listening" is noted.
    virtual void OnListening(const ObNet::HostAddr&) {}

    Journal& m_journal;

private:
    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override {
        OnListening(addr);
        m_port = addr.port;
        m_journal.Add("listening");
    }
    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override {
        m_accepted.push_back(std::make_unique<WebSocket>(*this, handle));
    }
    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_journal.Add("server error " + Utils::WideToUtf8(error.m_text));
    }

    std::unique_ptr<WebSocketSrv> m_server;
    std::vector<std::unique_ptr<WebSocket>> m_accepted;
    int m_port = -1;
};

// Notes the frames of the connections it is given; as the first frame of one comes, it
// holds reading there, and lets go in a message of its own, which runs behind every
// message queued by then.
// With count set, it holds nothing and notes instead how often its thread looked at its
// sockets from the first frame to the count-th.
class HoldingReceivers : public Accepting {
public:
    HoldingReceivers(Journal& journal, bool withIdleSocket, int count = 0)
        : Accepting(journal), m_withIdleSocket(withIdleSocket), m_count(count) {
        Serve();
    }
    ~HoldingReceivers() override {
        m_idle.reset();
        StopServing();
    }

private:
    // A second socket on the thread: one that sends nothing.
    void OnListening(const ObNet::HostAddr& addr) override {
        if (m_withIdleSocket) m_idle = std::make_unique<WebSocket>(*this, WebSockOptions(addr.port));
    }
    void WsOnConnected(WebSocket&) override { m_journal.Add("connected " + std::to_string(++m_connected)); }
    void WsOnData(WebSocket& socket, const WsData& data) override {
        if (m_count > 0) return CountLooks();
        m_journal.Add("got " + data.GetTextUtf8());
        if (++m_frames > 1) return;
        socket.HoldReading(true);
        WebSocket* held = &socket;
        PostLambda([this, held] {
            m_journal.Add("frames by then " + std::to_string(m_frames));
            held->HoldReading(false);
        });
    }
    void WsOnError(WebSocket&, const WsError& error) override {
        m_journal.Add("error " + Utils::WideToUtf8(error.m_text));
    }

    void CountLooks() {
        const std::size_t looks = getMsgThread().IoContext()->Looks();
        if (++m_frames == 1) m_firstLooks = looks;
        if (m_frames == m_count) m_journal.Add("looks " + std::to_string(looks - m_firstLooks));
    }

    const bool m_withIdleSocket;
    const int m_count;
    std::unique_ptr<WebSocket> m_idle;
    int m_connected = 0;
    int m_frames = 0;
    std::size_t m_firstLooks = 0;
};

// A peer of a HoldingReceivers: frames written at once (one write: they arrive together).
class FramePeer {
public:
    explicit FramePeer(int port) : m_ws(m_io) {
        m_ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        m_ws.handshake("127.0.0.1", "/");
    }

    // Final text frames "frame 0" ..., masked with a zero key (the payload goes as it is).
    void WriteAtOnce(int count) {
        std::string frames;
        for (int i = 0; i < count; ++i) {
            const std::string payload = "frame " + std::to_string(i);
            frames += '\x81';
            frames += static_cast<char>(0x80 | payload.size());
            frames.append(4, '\0');
            frames += payload;
        }
        boost::asio::write(m_ws.next_layer(), boost::asio::buffer(frames));
    }

private:
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
};

// Frames that a peer wrote at once, on a thread with one socket and on one with several:
// each is read only once the owner has handled the one before, so that an owner that holds
// reading as it handles the first gets no more until it lets go. Read ahead, they would all
// wait in the thread's queue already, where a busy owner's holds could not keep them (and
// the peer's later ones) in the peer's socket.
TEST(WsOwnerThread, FramesThatCameTogetherAreReadOnlyAsTheOwnerHandlesThem) {
    for (const bool withIdleSocket : {false, true}) {
        SCOPED_TRACE(withIdleSocket ? "several sockets" : "one socket");
        Journal journal;
        OwnerThread owner("WsPaced");
        std::unique_ptr<HoldingReceivers> receivers;
        owner.Run([&] { receivers = std::make_unique<HoldingReceivers>(journal, withIdleSocket); });
        ASSERT_FALSE(journal.WaitFor("listening").empty());
        if (withIdleSocket) {
            ASSERT_FALSE(journal.WaitFor("connected 2").empty());  // the idle client's two ends
        }
        int port = -1;
        owner.Run([&] { port = receivers->Port(); });
        FramePeer peer(port);
        peer.WriteAtOnce(10);

        EXPECT_EQ(journal.WaitFor("frames by then "), "frames by then 1");
        ASSERT_FALSE(journal.WaitFor("got frame 9").empty());
        std::vector<std::string> expected;
        for (int i = 0; i < 10; ++i) expected.push_back("got frame " + std::to_string(i));
        EXPECT_EQ(journal.With("got "), expected);
        owner.Run([&] { receivers.reset(); });
        EXPECT_TRUE(journal.With("error").empty());
    }
}

// Frames that came together are read one after the other as the owner handles each, without
// a look at the thread's sockets (a system call) between every two: a stream of messages
// costs a look per batch of them, as a thread with a queue of messages of its own pays.
// Looking once a frame or more, a busy owner would pay the most for each message when its
// load is highest.
TEST(WsOwnerThread, FramesThatCameTogetherCostALookPerBatchNotPerFrame) {
    constexpr int c_frames = 400;
    for (const bool withIdleSocket : {false, true}) {
        SCOPED_TRACE(withIdleSocket ? "several sockets" : "one socket");
        Journal journal;
        OwnerThread owner("WsLooks");
        std::unique_ptr<HoldingReceivers> receivers;
        owner.Run([&] { receivers = std::make_unique<HoldingReceivers>(journal, withIdleSocket, c_frames); });
        ASSERT_FALSE(journal.WaitFor("listening").empty());
        int port = -1;
        owner.Run([&] { port = receivers->Port(); });
        FramePeer peer(port);
        peer.WriteAtOnce(c_frames);
        const std::string looks = journal.WaitFor("looks ");
        ASSERT_FALSE(looks.empty());
        const int count = std::stoi(looks.substr(std::string("looks ").size()));
        std::printf("%d frames, %d looks\n", c_frames, count);
        EXPECT_LE(count, c_frames / 4);
        owner.Run([&] { receivers.reset(); });
        EXPECT_TRUE(journal.With("error").empty());
    }
}

// Passes each frame of the connections it accepts on to a client connection, as a relay
// does: one send per frame, each once the one before has been written.
class Forwarder : public Accepting {
public:
    Forwarder(Journal& journal, int outPort) : Accepting(journal) {
        m_out = std::make_unique<WebSocket>(*this, WebSockOptions(outPort));
        Serve();
    }
    ~Forwarder() override {
        StopServing();
        m_out.reset();
    }

private:
    void WsOnConnected(WebSocket& socket) override {
        if (&socket == m_out.get()) m_journal.Add("out connected");
    }
    void WsOnData(WebSocket& socket, const WsData& data) override {
        if (&socket != m_out.get()) m_out->Send(data);
    }
    void WsOnError(WebSocket&, const WsError& error) override {
        m_journal.Add("error " + Utils::WideToUtf8(error.m_text));
    }

    std::unique_ptr<WebSocket> m_out;
};

// Frames that came together and are passed on one by one within a turn of the thread (no
// look at its sockets between them) go out gathered, not a TCP segment each: each segment
// costs the receiving side's kernel and wakes the receiver. They still all arrive, in order,
// without anything more being sent after them (the thread pushes them before it waits).
TEST(WsOwnerThread, FramesPassedOnInOneTurnGoOutInFewSegmentsAndAllArrive) {
    constexpr int c_frames = 400;
    WsTesting::PeerThread receiver;
    Journal journal;
    receiver.Serve([&](WsTesting::PeerThread::Socket& socket) {
        boost::beast::websocket::stream<WsTesting::PeerThread::Socket&> ws(socket);
        boost::system::error_code ec;
        ws.accept(ec);
        const std::optional<std::uint32_t> before = Platform::TcpDataSegmentsReceived(socket.native_handle());
        std::string texts;
        for (int i = 0; i < c_frames && !ec; ++i) {
            boost::beast::flat_buffer frame;
            ws.read(frame, ec);
            texts += boost::beast::buffers_to_string(frame.data()) + ",";
        }
        const std::optional<std::uint32_t> after = Platform::TcpDataSegmentsReceived(socket.native_handle());
        journal.Add(ec ? "receiver error " + ec.message() : "receiver got " + texts);
        journal.Add("segments " + (before && after ? std::to_string(*after - *before) : std::string("unknown")));
        while (!ec) {
            boost::beast::flat_buffer rest;
            ws.read(rest, ec);  // until the forwarder's end
        }
    });
    OwnerThread owner("WsForward");
    std::unique_ptr<Forwarder> forwarder;
    owner.Run([&] { forwarder = std::make_unique<Forwarder>(journal, receiver.Port()); });
    ASSERT_FALSE(journal.WaitFor("listening").empty());
    ASSERT_FALSE(journal.WaitFor("out connected").empty());
    int port = -1;
    owner.Run([&] { port = forwarder->Port(); });
    FramePeer peer(port);
    peer.WriteAtOnce(c_frames);

    std::string expected = "receiver got ";
    for (int i = 0; i < c_frames; ++i) expected += "frame " + std::to_string(i) + ",";
    EXPECT_EQ(journal.WaitFor("receiver "), expected);
    const std::string segments = journal.WaitFor("segments ");
    ASSERT_FALSE(segments.empty());
    const int count = std::stoi(segments.substr(std::string("segments ").size()));
    std::printf("%d frames, %d segments\n", c_frames, count);
    // A segment each when each went at once; about two per look at the sockets when held.
    EXPECT_LE(count, c_frames / 3);
    owner.Run([&] { forwarder.reset(); });
    receiver.Join();
    EXPECT_TRUE(journal.With("error").empty());
}

}  // namespace

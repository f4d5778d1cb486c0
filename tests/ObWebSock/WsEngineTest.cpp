#include "ObWebSock/details/WsSocketImpl.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "ObWebSock/ReadBudget.h"
#include "ObWebSock/WebSockHandle.h"
#include "ObWebSock/WebSockStats.h"
#include "ObWebSock/details/ClaimedSocket.h"
#include "Platform/LoopbackPair.h"
#include "Support/ClosedTcpRemnant.h"
#include "Utils/StringUtils.h"
#include "WsTestSupport.h"

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using namespace ObWebSock;
using namespace ObWebSock::details;
using WsTesting::EventRecorder;
using WsTesting::OnIo;
using WsTesting::PeerThread;
using Socket = boost::asio::ip::tcp::socket;
using SyncWs = websocket::stream<Socket>;

// A client engine and what it reports, torn down on the I/O thread.
class ClientFixture : public ::testing::Test {
protected:
    ~ClientFixture() override { Destroy(); }

    void Connect(const WebSockOptions& options) {
        const WsEventRef events = m_events.Ref();  // made on the recorder's thread
        m_engine = OnIo(m_io, [&] { return CreateClientWsSocket(m_io, options, events); });
        m_ref = OnIo(m_io, [&] { return m_engine->MakeRef(); });
    }

    void Destroy() {
        if (!m_engine) return;
        OnIo(m_io, [this] {
            m_ref = WsSocketRef(false);
            m_engine.reset();
        });
    }

    bool WaitConnected() {
        return m_events.WaitUntil([this] { return !m_events.Events().empty(); }) &&
               std::holds_alternative<Events::Connected>(m_events.Events().front());
    }

    WebSockOptions OptionsFor(int port) {
        WebSockOptions options(port);
        return options;
    }

    AsioUtils::IoContextRef m_io;
    EventRecorder m_events;
    std::unique_ptr<IWsSocketEngine> m_engine;
    WsSocketRef m_ref{false};
};

std::string PayloadText(const WsData& data) {
    if (data.IsText()) return Utils::WideToUtf8(data.GetTextMessage());
    const Utils::ByteArray& bytes = data.GetBinaryData();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

using HandshakeFixture = ClientFixture;

TEST_F(HandshakeFixture, RequestCarriesTargetHostAndUserAgentThenMessagesGoBothWays) {
    PeerThread peer;
    http::request<http::string_body> request;
    std::vector<std::pair<bool, std::string>> seen;
    peer.Serve([&](Socket& socket) {
        beast::flat_buffer buffer;
        http::read(socket, buffer, request);
        SyncWs ws(std::move(socket));
        ws.accept(request);
        for (int i = 0; i < 2; ++i) {
            beast::flat_buffer message;
            ws.read(message);
            seen.emplace_back(ws.got_text(), beast::buffers_to_string(message.data()));
            ws.text(ws.got_text());
            ws.write(message.data());  // echo
        }
        boost::system::error_code ec;
        ws.close(websocket::close_code::normal, ec);
    });

    WebSockOptions options = OptionsFor(peer.Port());
    options.m_queryParams = {{"b", "x&y"}, {"a", "1 2"}};
    options.m_extraHandshakeHeaders = {{"X-Session", "42"}};
    Connect(options);
    ASSERT_TRUE(WaitConnected());
    const SockAddrInfo info = std::get<Events::Connected>(m_events.Events().front()).m_addrInfo;
    EXPECT_EQ(info.m_remote, ObNet::HostAddr("127.0.0.1", peer.Port()));
    EXPECT_EQ(info.m_local.address.host, "127.0.0.1");

    const std::string binary("\x00\x01\xFF", 3);
    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(L"h\u00e9llo")));
    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(Utils::ByteArray(binary.data(), binary.size(), 0))));
    ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::RecvData>().size() == 2; }));
    const auto received = m_events.All<Events::RecvData>();
    EXPECT_EQ(received[0].m_data, WsData(L"h\u00e9llo"));
    EXPECT_EQ(PayloadText(received[1].m_data), binary);
    // The peer's closing handshake ends reading with one error of the closed kind.
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
    EXPECT_EQ(m_events.All<Events::Error>()[0].m_error.m_type, WsErrorType::ClosedError);
    peer.Join();

    EXPECT_EQ(request.target(), "/?a=1%202&b=x%26y");
    EXPECT_EQ(request[http::field::host], "127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_EQ(request[http::field::user_agent], "Boost.Beast/345 ob-vdi-websocket");
    EXPECT_EQ(request["X-Session"], "42");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, std::string("h\xC3\xA9llo")));
    EXPECT_EQ(seen[1], std::make_pair(false, binary));
}

// A connection handed over made (a loopback pair's ends: the host service keeps one and its
// user process gets the other) is spoken over as one made by connecting and one accepted:
// the upgrade, then messages both ways. Each end is taken once: a second client of the same
// options connects nowhere, and the server's handle claims nothing more.
TEST_F(HandshakeFixture, AHandedConnectionIsUpgradedAndCarriesMessagesAndIsTakenOnce) {
    Platform::LoopbackPair pair = Platform::MakeLoopbackPair();
    EventRecorder serverEvents;
    const WsEventRef serverRef = serverEvents.Ref();
    WebSockSrvOptions srvOptions;
    srvOptions.m_readMessageMax = 4096;
    const WebSockHandle handle = WebSockHandle::OfConnected(std::move(pair.m_ours), srvOptions);
    std::unique_ptr<IWsSocketEngine> server = OnIo(m_io, [&]() -> std::unique_ptr<IWsSocketEngine> {
        const std::shared_ptr<ClaimedSocket> claimed = handle.Claim();
        if (!claimed) return nullptr;
        EXPECT_EQ(claimed->m_settings.m_readMessageMax, 4096u);
        return CreateClaimedWsSocket(m_io, *claimed, serverRef);
    });
    ASSERT_TRUE(server);
    EXPECT_FALSE(OnIo(m_io, [&] { return handle.Claim(); }));

    WebSockOptions options(1);  // no one listens there: the handed connection is spoken over
    options.m_connected = std::make_shared<Platform::UniqueFd>(std::move(pair.m_theirs));
    Connect(options);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(serverEvents.WaitUntil([&] { return !serverEvents.All<Events::Connected>().empty(); }));
    const WsSocketRef serverSocket = OnIo(m_io, [&] { return server->MakeRef(); });
    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(L"up")));
    ASSERT_TRUE(serverEvents.WaitUntil([&] { return !serverEvents.All<Events::RecvData>().empty(); }));
    EXPECT_EQ(serverEvents.All<Events::RecvData>()[0].m_data, WsData(L"up"));
    EXPECT_TRUE(serverSocket.Call(&IWsSocket::Send, WsData(L"down")));
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::RecvData>().empty(); }));
    EXPECT_EQ(m_events.All<Events::RecvData>()[0].m_data, WsData(L"down"));

    EventRecorder secondEvents;
    const WsEventRef secondRef = secondEvents.Ref();
    std::unique_ptr<IWsSocketEngine> second = OnIo(m_io, [&] { return CreateClientWsSocket(m_io, options, secondRef); });
    ASSERT_TRUE(secondEvents.WaitForCount(1));
    const auto* error = std::get_if<Events::Error>(&secondEvents.Events()[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->m_error.m_text.find(L" | async_connect failed | "), std::wstring::npos) << error->m_error.m_text;
    OnIo(m_io, [&] {
        second.reset();
        server.reset();
    });
}

TEST_F(HandshakeFixture, ASilentPeerEndsInTheHandshakeTimeOut) {
    PeerThread peer;
    std::promise<void> release;
    peer.Serve([&](Socket&) { release.get_future().wait_for(WsTesting::c_waitLimit); });

    WebSockOptions options = OptionsFor(peer.Port());
    options.m_handshakeTimeout = std::chrono::milliseconds(200);
    Connect(options);
    ASSERT_TRUE(m_events.WaitForCount(1));
    const auto* error = std::get_if<Events::Error>(&m_events.Events()[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_error.m_type, WsErrorType::ClosedError);
    EXPECT_NE(error->m_error.m_text.find(L" | async_handshake failed | "), std::wstring::npos) << error->m_error.m_text;
    release.set_value();
}

TEST_F(HandshakeFixture, NothingListeningGivesOneConnectError) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor closed(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = closed.local_endpoint().port();
    closed.close();  // the port is now known to be free
    Connect(OptionsFor(port));
    ASSERT_TRUE(m_events.WaitForCount(1));
    const auto* error = std::get_if<Events::Error>(&m_events.Events()[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_error.m_type, WsErrorType::AsioGenericError);
    EXPECT_NE(error->m_error.m_text.find(L" | async_connect failed | "), std::wstring::npos) << error->m_error.m_text;
}

TEST_F(HandshakeFixture, AConnectThatIsNeverAnsweredEndsInTheConnectTimeOut) {
    // A listener of backlog 0 whose one queued connection is never accepted: the kernel
    // drops further connection requests, so a connect neither completes nor fails.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor full(context);
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
    full.open(loopback.protocol());
    full.bind(loopback);
    full.listen(0);
    Socket queued(context);
    queued.connect(full.local_endpoint());

    WebSockOptions options = OptionsFor(full.local_endpoint().port());
    options.m_connectTimeout = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    Connect(options);
    ASSERT_TRUE(m_events.WaitForCount(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, options.m_connectTimeout);
    const auto* error = std::get_if<Events::Error>(&m_events.Events()[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_error.m_type, WsErrorType::ClosedError);
    const std::wstring timeOut =
        Utils::AnsiToWide(" | async_connect failed | " + boost::system::error_code(beast::error::timeout).message());
    EXPECT_NE(error->m_error.m_text.find(timeOut), std::wstring::npos) << error->m_error.m_text;
    // One report only: the time-out leaves no second error behind.
    WsTesting::DrainIo(m_io);
    EXPECT_EQ(m_events.Events().size(), 1u);
}

TEST_F(HandshakeFixture, UnsafeHandshakeInputIsRefusedBeforeConnecting) {
    struct Case {
        const char* name;
        std::function<void(WebSockOptions&)> spoil;
    };
    const Case cases[] = {
        {"query value", [](WebSockOptions& o) { o.m_queryParams["a"] = "1\r\nX: y"; }},
        {"query key", [](WebSockOptions& o) { o.m_queryParams["a\n"] = "1"; }},
        {"header value", [](WebSockOptions& o) { o.m_extraHandshakeHeaders["X-A"] = "v\r\nX-B: w"; }},
        {"header name", [](WebSockOptions& o) { o.m_extraHandshakeHeaders["X-A\r"] = "v"; }},
        {"tls", [](WebSockOptions& o) { o.m_sslCfg = SockSslConfig::Create(); }},
        {"wss", [](WebSockOptions& o) { o.m_serverAddr = ObNet::HostAddr("wss://127.0.0.1", o.m_serverAddr.port); }},
    };
    PeerThread peer;  // listens, but no connection may reach it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSockOptions options = OptionsFor(peer.Port());
        c.spoil(options);
        EventRecorder events;
        const WsEventRef ref = events.Ref();
        auto engine = OnIo(m_io, [&] { return CreateClientWsSocket(m_io, options, ref); });
        ASSERT_TRUE(events.WaitForCount(1));
        const auto* error = std::get_if<Events::Error>(&events.Events()[0]);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->m_error.m_type, WsErrorType::AsioGenericError);
        OnIo(m_io, [&engine] { engine.reset(); });
    }
    boost::system::error_code ec;
    peer.Acceptor().non_blocking(true);
    Socket socket(peer.Context());
    peer.Acceptor().accept(socket, ec);
    EXPECT_EQ(ec, boost::asio::error::would_block) << "a refused request still connected";
}

class QueueFixture : public ClientFixture {
protected:
    // Connected to port with a stall limit of 300 ms; count messages of 1 MiB queued in one
    // I/O-thread task.
    void ConnectAndQueueMiB(int port, int count) {
        WebSockOptions options = OptionsFor(port);
        options.m_stallLimit = c_stallLimit;
        Connect(options);
        ASSERT_TRUE(WaitConnected());
        const WsData message(Utils::ByteArray(std::string(1 << 20, 'm').data(), 1 << 20, 0));
        OnIo(m_io, [&] {
            for (int i = 0; i < count; ++i) m_engine->Send(message);
        });
    }

    static constexpr std::chrono::milliseconds c_stallLimit{300};
};

// A burst past the high-water mark is taken whole: the owner hears of the backlog once and
// of its end once, and the peer gets every message in order.
TEST_F(QueueFixture, ABurstPastTheHighWaterMarkIsReportedAndSentInFull) {
    constexpr int c_burst = static_cast<int>(4 * c_sendQueueHighWater);
    PeerThread peer;
    std::vector<std::string> seen;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        for (;;) {
            beast::flat_buffer message;
            boost::system::error_code ec;
            ws.read(message, ec);
            if (ec) return;
            seen.push_back(beast::buffers_to_string(message.data()));
            if (seen.back() == "end") return;
        }
    });
    Connect(OptionsFor(peer.Port()));
    ASSERT_TRUE(WaitConnected());

    // One I/O-thread task: no write can complete between the sends.
    OnIo(m_io, [this] {
        for (int i = 0; i < c_burst; ++i) m_engine->Send(WsData(std::wstring(1024, L'a' + i % 26) + std::to_wstring(i)));
    });
    ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::Backlog>().size() == 2; }));
    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(L"end")));
    peer.Join();

    EXPECT_TRUE(m_events.All<Events::Error>().empty());
    const auto backlog = m_events.All<Events::Backlog>();
    EXPECT_TRUE(backlog[0].m_full);
    EXPECT_FALSE(backlog[1].m_full);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c_burst) + 1);
    for (int i = 0; i < c_burst; ++i) {
        EXPECT_EQ(seen[i], std::string(1024, static_cast<char>('a' + i % 26)) + std::to_string(i)) << i;
    }
}

// The owner's sends go on past the backlog; one beyond the byte bound ends the connection,
// and comes back with the others that were not written (queued: at most the bound).
TEST_F(QueueFixture, APeerThatNeverReadsMeetsTheByteBoundAfterTheBacklogReport) {
    constexpr std::size_t c_message = 1 << 20;
    PeerThread peer;
    std::promise<void> release;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        release.get_future().wait_for(WsTesting::c_waitLimit);  // never reads
    });
    WebSockOptions options = OptionsFor(peer.Port());
    options.m_sendQueueBytesMax = 4 * c_message;
    Connect(options);
    ASSERT_TRUE(WaitConnected());

    // Once the socket's buffers are full the write in flight never ends and the messages
    // behind it meet the byte bound, far below the count bound.
    const WsData message(Utils::ByteArray(std::string(c_message, 'm').data(), c_message, 0));
    std::size_t sent = 0;
    while (m_events.All<Events::Error>().empty() && sent < 64) {
        OnIo(m_io, [&] { m_engine->Send(message); });
        ++sent;
        ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.Queued() == 0; }));
    }
    const auto errors = m_events.All<Events::Error>();
    ASSERT_EQ(errors.size(), 1u) << sent;
    EXPECT_EQ(errors[0].m_error.m_type, WsErrorType::SendQueueLimitReachedError);
    EXPECT_EQ(errors[0].m_error.m_text, L"Queue limit is reached");
    // Full, then drained and full again as often as the kernel's growing buffers took what
    // waited; full when the bound was met.
    const auto backlog = m_events.All<Events::Backlog>();
    ASSERT_EQ(backlog.size() % 2, 1u);
    for (std::size_t i = 0; i < backlog.size(); ++i) EXPECT_EQ(backlog[i].m_full, i % 2 == 0) << i;
    const auto unsent = m_events.All<Events::Unsent>();
    ASSERT_GE(unsent.size(), 1u);
    // The refused one, the queued ones within the bound, and the one in flight.
    EXPECT_GE(unsent[0].m_data.size(), 2u);
    EXPECT_LE(unsent[0].m_data.size(), options.m_sendQueueBytesMax / c_message + 2);
    // A send made before the error reached us (a slow machine) comes back on its own.
    std::size_t handedBack = 0;
    for (std::size_t i = 0; i < unsent.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(unsent[i].m_data.size(), 1u);
        }
        handedBack += unsent[i].m_data.size();
    }
    EXPECT_LE(handedBack, sent);
    release.set_value();
}

// A message larger than the whole byte bound waits behind the one being written while what
// waits is below the backlog mark (nothing, or a small control message), and all arrive; one
// more behind it is past the bound and ends the connection, all coming back unwritten.
TEST_F(QueueFixture, AMessageLargerThanTheByteBoundWaitsWhileLittleElseDoes) {
    constexpr std::size_t c_bound = 1 << 20;
    const std::string large(2 * c_bound, 'L');
    const std::string small = R"({"type":"frames_taken","count":1})";
    struct Case {
        const char* m_name;
        std::vector<std::string> m_sends;  // prefixed with their index
        bool m_delivered;
    };
    for (const Case& c : {Case{"two", {large, large}, true},
                          Case{"a small one between", {large, small, large}, true},
                          Case{"three", {large, large, large}, false},
                          Case{"three after a small one", {large, small, large, large}, false}}) {
        SCOPED_TRACE(c.m_name);
        m_events.Clear();
        PeerThread peer;
        std::vector<std::string> seen;
        peer.Serve([&](Socket& socket) {
            SyncWs ws(std::move(socket));
            ws.accept();
            ws.read_message_max(4 * c_bound);
            while (seen.size() < c.m_sends.size()) {
                beast::flat_buffer message;
                boost::system::error_code ec;
                ws.read(message, ec);
                if (ec) return;
                seen.push_back(beast::buffers_to_string(message.data()));
            }
        });
        WebSockOptions options = OptionsFor(peer.Port());
        options.m_sendQueueBytesMax = c_bound;
        Connect(options);
        ASSERT_TRUE(WaitConnected());
        // One I/O-thread task: the first is being written while the others are queued.
        OnIo(m_io, [&] {
            for (std::size_t i = 0; i < c.m_sends.size(); ++i) {
                m_engine->Send(WsData::FromUtf8(std::to_string(i) + c.m_sends[i]));
            }
        });
        if (c.m_delivered) {
            peer.Join();  // it ends once it has read them all, or at the connection's end
            ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
            // The peer's leaving, not the bound, ended the connection, with nothing unwritten.
            EXPECT_NE(m_events.All<Events::Error>()[0].m_error.m_type, WsErrorType::SendQueueLimitReachedError);
            EXPECT_TRUE(m_events.All<Events::Unsent>().empty());
            Destroy();
            ASSERT_EQ(seen.size(), c.m_sends.size());
            for (std::size_t i = 0; i < seen.size(); ++i) {
                EXPECT_TRUE(seen[i] == std::to_string(i) + c.m_sends[i]) << i;
            }
        } else {
            ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
            EXPECT_EQ(m_events.All<Events::Error>()[0].m_error.m_type, WsErrorType::SendQueueLimitReachedError);
            const auto unsent = m_events.All<Events::Unsent>();
            ASSERT_EQ(unsent.size(), 1u);
            EXPECT_EQ(unsent[0].m_data.size(), c.m_sends.size());
            Destroy();
            peer.Join();
        }
    }
}

// A peer that takes nothing for the stall limit is cut with an error that says so; the
// timer starts with the first write that cannot finish, not with the connection.
TEST_F(QueueFixture, APeerThatStopsReadingIsCutAfterTheStallLimit) {
    PeerThread peer;
    std::promise<void> release;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        release.get_future().wait_for(WsTesting::c_waitLimit);  // never reads
    });
    ASSERT_NO_FATAL_FAILURE(ConnectAndQueueMiB(peer.Port(), 32));  // more than the socket buffers hold
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
    ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.Queued() == 0; }));
    const auto errors = m_events.All<Events::Error>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].m_error.m_type, WsErrorType::PeerNotReadingError);
    EXPECT_EQ(errors[0].m_error.m_text, L"The peer has read nothing for 300 ms: the connection is closed");
    release.set_value();
}

// A peer that reads all along is not cut when our own thread is too busy to go on writing
// for longer than the limit: the kernel shows that it has taken what we had written.
TEST_F(QueueFixture, APeerThatReadsIsNotCutWhileOurThreadIsBusy) {
    constexpr int c_messages = 16;  // more than the sockets buffer: writes are under way
    PeerThread peer;
    int seen = 0;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        for (; seen < c_messages; ++seen) {
            beast::flat_buffer message;
            boost::system::error_code ec;
            ws.read(message, ec);
            if (ec) return;
        }
    });
    ASSERT_NO_FATAL_FAILURE(ConnectAndQueueMiB(peer.Port(), c_messages));
    // Busy (the stand-in for a thread loaded with other connections' work) well past the
    // limit, while the peer reads what the kernel holds.
    OnIo(m_io, [&] { std::this_thread::sleep_for(3 * c_stallLimit); });
    peer.Join();
    EXPECT_EQ(seen, c_messages);
    EXPECT_TRUE(m_events.All<Events::Error>().empty());
}

// A peer that dies with messages queued for it: before the error the owner gets back, in
// the order sent, every message not written whole, none the peer read; a send that meets
// the failed engine comes back alone, behind the error.
TEST_F(QueueFixture, APeerThatDiesWithMessagesQueuedGetsThemHandedBackInOrder) {
    constexpr int c_read = 3;
    const auto text = [](int i) {
        std::string s = std::to_string(i) + ":";
        s.resize(8192, 'q');
        return s;
    };
    PeerThread peer;
    std::promise<void> die;
    std::vector<std::string> seen;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        boost::system::error_code ec;
        ws.accept(ec);
        for (int i = 0; i < c_read && !ec; ++i) {
            beast::flat_buffer message;
            ws.read(message, ec);
            if (!ec) seen.push_back(beast::buffers_to_string(message.data()));
        }
        die.get_future().wait_for(WsTesting::c_waitLimit);
        // Closed with data unread, as a killed process's socket is: the kernel resets it.
        ws.next_layer().set_option(boost::asio::socket_base::linger(true, 0), ec);
        ws.next_layer().close(ec);
    });
    Connect(OptionsFor(peer.Port()));
    ASSERT_TRUE(WaitConnected());

    // 8 MiB: far more than the sockets hold for a peer that reads nothing (its receive
    // buffer does not grow then), so messages wait in the engine's queue.
    int sent = 0;
    while (sent < 1024) {
        OnIo(m_io, [&] {
            for (int i = 0; i < 64; ++i) m_engine->Send(WsData::FromUtf8(text(sent + i)));
        });
        sent += 64;
    }
    die.set_value();
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
    peer.Join();
    EXPECT_EQ(seen, (std::vector<std::string>{text(0), text(1), text(2)}));

    const std::vector<WsEvent>& events = m_events.Events();
    ASSERT_GE(events.size(), 2u);
    const auto* unsent = std::get_if<Events::Unsent>(&events[events.size() - 2]);
    ASSERT_NE(unsent, nullptr) << "the messages come back just before the error";
    EXPECT_TRUE(std::holds_alternative<Events::Error>(events.back()));
    EXPECT_EQ(m_events.All<Events::Unsent>().size(), 1u);
    // The last ones sent, each once: what went before them was written whole.
    const std::vector<WsData> back = unsent->m_data;
    ASSERT_FALSE(back.empty());
    const int first = sent - static_cast<int>(back.size());
    EXPECT_GE(first, c_read);
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].GetTextUtf8(), text(first + static_cast<int>(i))) << i;
    }

    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(L"late")));
    ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::Unsent>().size() == 2; }));
    const std::vector<WsData> late = m_events.All<Events::Unsent>()[1].m_data;
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].GetTextUtf8(), "late");
    EXPECT_EQ(m_events.All<Events::Error>().size(), 1u);
}

// Tracked reads: a peer that takes some messages from its socket, answers, and then dies or
// closes with what follows in its socket.
class UnreadFixture : public ClientFixture {
protected:
    // LeavesAfterItsClose: a peer that sends its close frame and closes its socket at once,
    // as a process that exits does; the owner reads the frame only after the kernel keeps
    // no more than the closed socket's remnant.
    enum class PeerEnd { Dies, Closes, AnswersOurClose, LeavesAfterItsClose };

    // The peer's side: reads `count` messages (fewer if the connection fails).
    static void ReadMessages(SyncWs& ws, int count, boost::system::error_code& ec) {
        for (int i = 0; i < count && !ec; ++i) {
            beast::flat_buffer message;
            ws.read(message, ec);
        }
    }

    // The peer's side: closed with data unread, as a killed process's socket is: the kernel
    // resets it.
    static void DieAsAKilledProcess(SyncWs& ws) {
        boost::system::error_code ec;
        ws.next_layer().set_option(boost::asio::socket_base::linger(true, 0), ec);
        ws.next_layer().close(ec);
    }

    // The peer reads `read` messages and answers "read"; then the owner sends `more`
    // messages, and the peer ends as told (it reads them all first, unless it dies).
    void Run(bool tracked, int read, int more, PeerEnd end) {
        PeerThread peer;
        std::promise<void> go;
        const auto peerGone = std::make_shared<Testing::Latch>();  // outlives a failed run
        peer.Serve([&](Socket& socket) {
            SyncWs ws(std::move(socket));
            boost::system::error_code ec;
            ws.accept(ec);
            ReadMessages(ws, read, ec);
            ws.write(boost::asio::buffer(std::string("read")), ec);
            go.get_future().wait_for(WsTesting::c_waitLimit);
            if (end == PeerEnd::Dies) return DieAsAKilledProcess(ws);
            ReadMessages(ws, more, ec);
            if (end == PeerEnd::Closes) {
                ws.close(websocket::close_code::normal, ec);
                return;
            }
            if (end == PeerEnd::LeavesAfterItsClose) {
                const unsigned char closeFrame[] = {0x88, 0x02, 0x03, 0xE8};  // unmasked, 1000
                boost::asio::write(ws.next_layer(), boost::asio::buffer(closeFrame), ec);
                const Testing::TcpEnds ends = Testing::EndsOf(ws.next_layer().native_handle());
                ws.next_layer().close(ec);
                if (!ec && Testing::EventuallyAClosedRemnant(ends)) peerGone->Open();
                return;
            }
            beast::flat_buffer rest;
            while (!ec) ws.read(rest, ec);  // answers our close frame
        });
        Connect(OptionsFor(peer.Port()));
        ASSERT_TRUE(WaitConnected());
        if (tracked) {
            EXPECT_TRUE(m_ref.Call(&IWsSocket::TrackPeerReads, HandledProof::ReadThenWrote));
        }
        EXPECT_TRUE(m_ref.Call(&IWsSocket::ReportWrites));
        OnIo(m_io, [this, read] {
            for (int i = 0; i < read; ++i) m_engine->Send(WsData(std::to_wstring(i)));
        });
        ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::RecvData>().empty(); }));
        // Small: each is written whole into the sockets at once.
        OnIo(m_io, [this, read, more, end] {
            for (int i = read; i < read + more; ++i) m_engine->Send(WsData(std::to_wstring(i)));
            if (end == PeerEnd::AnswersOurClose) m_engine->CloseWithFrame(1000, "done");
        });
        // Written into the sockets before the peer ends.
        const auto total = static_cast<std::size_t>(read + more);
        EXPECT_TRUE(m_events.WaitUntil([this, total] { return m_events.All<Events::Written>().size() == total; }));
        if (end == PeerEnd::LeavesAfterItsClose) {
            // The owner's thread waits until the peer is gone (or the latch's patience ends).
            boost::asio::post(m_io.Context(), [peerGone] { peerGone->Wait(); });
        }
        go.set_value();
        ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
        peer.Join();
        if (end == PeerEnd::LeavesAfterItsClose) {
            EXPECT_TRUE(peerGone->IsOpen()) << "the peer's socket never became a closed remnant";
        }
        EXPECT_TRUE(m_events.All<Events::Unsent>().empty());
    }

    std::vector<std::string> UnreadTexts() const {
        std::vector<std::string> texts;
        for (const auto& unread : m_events.All<Events::Unread>()) {
            for (const WsData& data : unread.m_data) texts.push_back(data.GetTextUtf8());
        }
        return texts;
    }
};

// Those the peer had not taken when it died, or had taken with nothing written after that
// came, come back as possibly unhandled, in order, before the error: its one answer shows
// nothing, as a look-up only after it saw what the peer had read (WsReadTracking).
TEST_F(UnreadFixture, MessagesAPeerDiedWithUnreadAreReportedInOrder) {
    Run(true, 3, 7, PeerEnd::Dies);
    EXPECT_EQ(UnreadTexts(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    ASSERT_EQ(m_events.All<Events::Unread>().size(), 1u);
    const std::vector<WsEvent>& events = m_events.Events();
    EXPECT_TRUE(std::holds_alternative<Events::Unread>(events[events.size() - 2]));
}

// The peer reads "0", answers, reads "1" (the owner's I/O thread is held until it has, so that
// the look-up as the answer is read sees both read), and dies; or it answers again first,
// once the owner has had the first answer. What a look-up saw read counts only once bytes the
// peer wrote after it have come: dying, both come back (a peer that answers one message and
// reads the next before it dies is not taken to have handled that one); answering again,
// neither. Where the owner tells from the peer's answers (a peer that reads ahead), the
// kernel's counts take nothing as handled: both come back either way.
TEST_F(UnreadFixture, WhatALookUpSawReadCountsOnceThePeerWroteAfterIt) {
    struct Case {
        HandledProof proof;
        bool answersAgain;
        std::vector<std::string> unread;
    };
    const std::vector<std::string> both{"0", "1"};
    const Case cases[] = {{HandledProof::ReadThenWrote, false, both},
                          {HandledProof::ReadThenWrote, true, {}},
                          {HandledProof::OwnerTells, false, both},
                          {HandledProof::OwnerTells, true, both}};
    for (const Case& c : cases) {
        const bool answersAgain = c.answersAgain;
        SCOPED_TRACE(std::string(answersAgain ? "answers again" : "dies") +
                     (c.proof == HandledProof::OwnerTells ? ", the owner tells" : ""));
        m_events.Clear();
        PeerThread peer;
        const auto held = std::make_shared<Testing::Latch>();
        const auto bothRead = std::make_shared<Testing::Latch>();
        Testing::Latch answerSeen;
        Testing::Latch againSeen;
        peer.Serve([&](Socket& socket) {
            SyncWs ws(std::move(socket));
            boost::system::error_code ec;
            ws.accept(ec);
            beast::flat_buffer message;
            ws.read(message, ec);
            EXPECT_TRUE(held->Wait());
            ws.write(boost::asio::buffer(std::string("answer")), ec);
            message.clear();
            ws.read(message, ec);
            bothRead->Open();
            EXPECT_TRUE(answerSeen.Wait());
            if (answersAgain) {
                // Longer than what the stream may hold read ahead of what it handed on.
                ws.write(boost::asio::buffer(std::string(2000, 'g')), ec);
                EXPECT_TRUE(againSeen.Wait());
            }
            DieAsAKilledProcess(ws);
        });
        Connect(OptionsFor(peer.Port()));
        ASSERT_TRUE(WaitConnected());
        EXPECT_TRUE(m_ref.Call(&IWsSocket::TrackPeerReads, c.proof));
        EXPECT_TRUE(m_ref.Call(&IWsSocket::ReportWrites));
        OnIo(m_io, [this] {
            m_engine->Send(WsData(L"0"));
            m_engine->Send(WsData(L"1"));
        });
        EXPECT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::Written>().size() == 2; }));
        boost::asio::post(m_io.Context(), [held, bothRead] {
            held->Open();
            bothRead->Wait();
        });
        ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::RecvData>().size() == 1; }));
        answerSeen.Open();
        if (answersAgain) {
            ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::RecvData>().size() == 2; }));
            againSeen.Open();
        }
        ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
        peer.Join();
        EXPECT_EQ(UnreadTexts(), c.unread);
        Destroy();
    }
}

// A peer that reads ahead of what it handles has the last it read kept: 256 messages, or as
// many as fit 1 MiB counted with 512 bytes of each one's own (what it holds resident), whichever
// keeps more; the older ones are let go. Large messages: the count keeps; small ones: the
// bytes do (100-byte ones: 1 MiB / (106 bytes of a masked frame + 512) = 1,696).
class ReadAheadKept : public UnreadFixture, public testing::WithParamInterface<std::tuple<int, std::size_t, int>> {};

TEST_P(ReadAheadKept, APeerThatReadsAheadHasItsLastReadMessagesKeptAndTheOlderLetGo) {
    const auto [c_sent, c_size, c_kept] = GetParam();
    PeerThread peer;
    Testing::Latch answerSeen;
    Testing::Latch againSeen;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        boost::system::error_code ec;
        ws.accept(ec);
        ReadMessages(ws, c_sent, ec);
        ws.write(boost::asio::buffer(std::string("answer")), ec);
        EXPECT_TRUE(answerSeen.Wait());
        ws.write(boost::asio::buffer(std::string(2000, 'g')), ec);
        EXPECT_TRUE(againSeen.Wait());
        DieAsAKilledProcess(ws);
    });
    Connect(OptionsFor(peer.Port()));
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(m_ref.Call(&IWsSocket::TrackPeerReads, HandledProof::OwnerTells));
    EXPECT_TRUE(m_ref.Call(&IWsSocket::ReportWrites));
    OnIo(m_io, [this, sent = c_sent, size = c_size] {
        for (int i = 0; i < sent; ++i) {
            std::string text = std::to_string(i) + ".";
            text.resize(size, '.');
            m_engine->Send(WsData::FromUtf8(text));
        }
    });
    ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::RecvData>().size() == 1; }));
    answerSeen.Open();
    ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::RecvData>().size() == 2; }));
    againSeen.Open();
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
    peer.Join();
    const std::vector<std::string> unread = UnreadTexts();
    ASSERT_EQ(unread.size(), static_cast<std::size_t>(c_kept));
    EXPECT_TRUE(unread.front().starts_with(std::to_string(c_sent - c_kept) + ".")) << unread.front().substr(0, 8);
    EXPECT_TRUE(unread.back().starts_with(std::to_string(c_sent - 1) + ".")) << unread.back().substr(0, 8);
}

INSTANTIATE_TEST_SUITE_P(ByCountAndByBytes, ReadAheadKept,
                         testing::Values(std::make_tuple(400, std::size_t{8192}, 256),
                                         std::make_tuple(3000, std::size_t{100}, 1696)));

// Untracked, they are lost unseen, as before.
TEST_F(UnreadFixture, UntrackedMessagesAreNotReported) {
    Run(false, 3, 7, PeerEnd::Dies);
    EXPECT_TRUE(UnreadTexts().empty());
}

// A peer that has read everything and closes, or answers our close, leaves nothing in doubt.
TEST_F(UnreadFixture, APeerThatReadsEverythingAndClosesLeavesNothingUnread) {
    Run(true, 3, 20, PeerEnd::Closes);
    EXPECT_TRUE(UnreadTexts().empty());
}

// Also when the peer's socket is already closed as its frame is read.
TEST_F(UnreadFixture, APeerGoneRightAfterItsCloseLeavesNothingUnread) {
    Run(true, 3, 20, PeerEnd::LeavesAfterItsClose);
    EXPECT_TRUE(UnreadTexts().empty());
}

TEST_F(UnreadFixture, APeerThatAnswersOurCloseLeavesNothingUnread) {
    Run(true, 3, 20, PeerEnd::AnswersOurClose);
    EXPECT_TRUE(UnreadTexts().empty());
}

// An owner that keeps its own queue hears of each finished write once it asked.
TEST_F(QueueFixture, EachFinishedWriteIsReportedOnceTheOwnerAsked) {
    PeerThread peer;
    std::vector<std::string> seen;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        for (;;) {
            beast::flat_buffer message;
            boost::system::error_code ec;
            ws.read(message, ec);
            if (ec) return;
            seen.push_back(beast::buffers_to_string(message.data()));
            if (seen.back() == "end") return;
        }
    });
    Connect(OptionsFor(peer.Port()));
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(m_ref.Call(&IWsSocket::ReportWrites));
    constexpr std::size_t c_count = 40;  // within the queue bound: none is refused
    OnIo(m_io, [this] {
        for (std::size_t i = 0; i < c_count; ++i) m_engine->Send(WsData(std::to_wstring(i)));
    });
    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(L"end")));
    ASSERT_TRUE(m_events.WaitUntil([this] { return m_events.All<Events::Written>().size() >= c_count + 1; }));
    peer.Join();
    EXPECT_EQ(m_events.All<Events::Written>().size(), c_count + 1);
    EXPECT_TRUE(m_events.All<Events::Error>().empty());
    ASSERT_EQ(seen.size(), c_count + 1);
}

TEST_F(QueueFixture, WritesAreNotReportedUnasked) {
    PeerThread peer;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        beast::flat_buffer message;
        boost::system::error_code ec;
        ws.read(message, ec);
        ws.write(boost::asio::buffer(std::string("done")), ec);
    });
    Connect(OptionsFor(peer.Port()));
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(L"x")));
    // The peer answers after it has read the message: its write has finished by then.
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::RecvData>().empty(); }));
    peer.Join();
    EXPECT_TRUE(m_events.All<Events::Written>().empty());
}

using LifetimeFixture = ClientFixture;

TEST_F(LifetimeFixture, DestroyingDuringAReadGivesNoEvent) {
    PeerThread peer;
    std::promise<boost::system::error_code> peerSaw;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        beast::flat_buffer message;
        boost::system::error_code ec;
        ws.read(message, ec);  // ends when the client's socket goes
        peerSaw.set_value(ec);
    });
    Connect(OptionsFor(peer.Port()));
    ASSERT_TRUE(WaitConnected());
    const int socketsBefore = WebSockStats().m_sockets;

    Destroy();
    auto peerResult = peerSaw.get_future();
    ASSERT_EQ(peerResult.wait_for(WsTesting::c_waitLimit), std::future_status::ready);
    EXPECT_TRUE(peerResult.get());
    WsTesting::DrainIo(m_io);
    EXPECT_EQ(m_events.Queued(), 0u);
    EXPECT_EQ(m_events.Events().size(), 1u);  // the connected event only
    EXPECT_EQ(WebSockStats().m_sockets, socketsBefore - 1);
}

TEST_F(LifetimeFixture, AMessageOverTheReadLimitClosesTheConnection) {
    PeerThread peer;
    std::promise<std::pair<boost::system::error_code, std::uint16_t>> peerEnd;
    peer.Serve([&](Socket& socket) {
        SyncWs ws(std::move(socket));
        ws.accept();
        ws.binary(true);
        const std::string big(2048, 'x');
        ws.write(boost::asio::buffer(big));
        beast::flat_buffer message;
        boost::system::error_code ec;
        ws.read(message, ec);  // ends with the client's close frame
        peerEnd.set_value({ec, ws.reason().code});
    });
    WebSockOptions options = OptionsFor(peer.Port());
    options.m_readMessageMax = 1024;
    Connect(options);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
    EXPECT_NE(m_events.All<Events::Error>()[0].m_error.m_text.find(L"async_read failed"), std::wstring::npos);
    EXPECT_TRUE(m_events.All<Events::RecvData>().empty());
    auto end = peerEnd.get_future();
    ASSERT_EQ(end.wait_for(WsTesting::c_waitLimit), std::future_status::ready);
    const auto [ec, code] = end.get();
    EXPECT_TRUE(ec) << "the peer's connection stayed open";
    EXPECT_EQ(code, websocket::close_code::too_big) << ec.message();
}

// The server side of the engine: an accepted TCP connection.
class AcceptedFixture : public ::testing::Test {
protected:
    ~AcceptedFixture() override {
        if (m_engine) OnIo(m_io, [this] { m_engine.reset(); });
    }

    // Accepts one connection on the test's listener, takes its upgrade as the server does
    // and makes the engine of it; prepare runs on the engine before its first read.
    void AcceptOne(const AcceptedSocketSettings& settings, const std::function<void(IWsSocketEngine&)>& prepare = {}) {
        WsSocket socket(m_io.Context());
        m_listener.accept(socket);
        std::unique_ptr<WsStream> stream = WsTesting::Upgrade(m_io, std::move(socket), settings);
        ASSERT_TRUE(stream);
        const WsEventRef events = m_events.Ref();
        m_engine = OnIo(m_io, [&] {
            auto engine = CreateAcceptedWsSocket(m_io, std::move(stream), events, settings);
            if (prepare) prepare(*engine);
            return engine;
        });
        m_ref = OnIo(m_io, [this] { return m_engine->MakeRef(); });
    }

    int Port() const { return m_listener.local_endpoint().port(); }

    // A synchronous peer of the test's listener, upgraded.
    void ConnectPeer(SyncWs& ws) const {
        ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Port())});
        ws.handshake("127.0.0.1", "/");
    }

    // Reads what comes until the connection ends (unless ec already says it has), a receive
    // time-out bounding one that stays open; how it ended.
    static boost::system::error_code ReadToEnd(Socket& raw, boost::system::error_code ec) {
        const timeval limit{10, 0};
        ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char rest[64];
        while (!ec) raw.read_some(boost::asio::buffer(rest), ec);
        return ec;
    }

    AsioUtils::IoContextRef m_io;
    boost::asio::io_context m_listenContext;
    boost::asio::ip::tcp::acceptor m_listener{m_listenContext, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    EventRecorder m_events;
    std::unique_ptr<IWsSocketEngine> m_engine;
    WsSocketRef m_ref{false};
};

TEST_F(AcceptedFixture, AnswersWithTheServerHeaderAndEchoes) {
    std::promise<std::string> serverHeader;
    std::promise<std::string> echo;
    std::thread client([&] {
        boost::asio::io_context context;
        SyncWs ws(context);
        ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Port())});
        websocket::response_type response;
        ws.handshake(response, "127.0.0.1", "/");
        serverHeader.set_value(std::string(response[http::field::server]));
        ws.write(boost::asio::buffer(std::string("ping")));
        beast::flat_buffer message;
        ws.read(message);
        echo.set_value(beast::buffers_to_string(message.data()));
        boost::system::error_code ec;
        ws.close(websocket::close_code::normal, ec);
    });
    AcceptOne(AcceptedSocketSettings());
    ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::RecvData>().empty(); }));
    ASSERT_TRUE(std::holds_alternative<Events::Connected>(m_events.Events().front()));
    const SockAddrInfo info = std::get<Events::Connected>(m_events.Events().front()).m_addrInfo;
    EXPECT_EQ(info.m_local, ObNet::HostAddr("127.0.0.1", Port()));
    const WsData ping = m_events.All<Events::RecvData>()[0].m_data;
    EXPECT_EQ(ping, WsData(L"ping"));
    EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, ping));
    auto header = serverHeader.get_future();
    auto echoed = echo.get_future();
    ASSERT_EQ(echoed.wait_for(WsTesting::c_waitLimit), std::future_status::ready);
    client.join();
    EXPECT_EQ(header.get(), "Boost.Beast/345 ob-vdi-websocket-srv");
    EXPECT_EQ(echoed.get(), "ping");
}

TEST_F(AcceptedFixture, EndsCleanlyWhileAPeersCloseIsBeingTornDown) {
    // The peer sends a close frame and keeps its TCP connection open: the server answers
    // and waits in Beast's teardown, which uses the socket itself, for the peer's end. The
    // engine is destroyed meanwhile; the teardown's last step must not find the socket gone
    // (the sanitizer builds see it), and the peer sees the connection end.
    std::promise<void> closeAnswered;
    std::promise<boost::system::error_code> peerEnd;
    std::thread client([&] {
        boost::asio::io_context context;
        SyncWs ws(context);
        ConnectPeer(ws);
        Socket& raw = ws.next_layer();
        const unsigned char closeFrame[] = {0x88, 0x80, 0, 0, 0, 0};  // masked, empty, mask 0
        boost::asio::write(raw, boost::asio::buffer(closeFrame));
        unsigned char answer[2] = {};
        boost::system::error_code ec;
        boost::asio::read(raw, boost::asio::buffer(answer), ec);
        if (!ec && answer[0] == 0x88) closeAnswered.set_value();
        peerEnd.set_value(ReadToEnd(raw, ec));  // the rest of the answer, then the end
    });
    AcceptOne(AcceptedSocketSettings());
    auto answered = closeAnswered.get_future();
    const bool inTeardown = answered.wait_for(WsTesting::c_waitLimit) == std::future_status::ready;
    OnIo(m_io, [this] { m_engine.reset(); });
    OnIo(m_io, [] {});  // what the destruction queued has run
    auto end = peerEnd.get_future();
    const bool ended = end.wait_for(WsTesting::c_waitLimit) == std::future_status::ready;
    client.join();
    ASSERT_TRUE(inTeardown) << "the server did not answer the close frame";
    ASSERT_TRUE(ended);
    const boost::system::error_code ec = end.get();
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
}

// A peer whose program has taken everything we wrote, our close frame with it, into buffers
// of its own (as an application's library does, a few hundred kilobytes at a time) reads it
// there at its pace before it answers. While it is seen to write, it lives: its answer may wait
// behind what it writes, and is waited for past the handshake's time (up to the stall limit
// past the time it took everything); one that writes nothing gets the handshake's time alone.
TEST_F(AcceptedFixture, APeerThatTookTheCloseIntoItsOwnBuffersIsWaitedForWhileItWrites) {
    constexpr auto c_answerWait = std::chrono::seconds(1);
    constexpr auto c_peerAnswersAfter = std::chrono::milliseconds(2600);
    for (const bool peerWrites : {true, false}) {
        SCOPED_TRACE(peerWrites ? "the peer writes while it reads" : "the peer writes nothing");
        std::promise<void> peerDone;
        std::thread client([&] {
            boost::asio::io_context context;
            SyncWs ws(context);
            ConnectPeer(ws);
            Socket& raw = ws.next_layer();
            // Everything up to our close frame (code 1000, no reason), taken out of the socket.
            const std::string closeFrame("\x88\x02\x03\xe8", 4);
            std::string taken;
            boost::system::error_code ec;
            while (!ec && (taken.size() < closeFrame.size() ||
                           taken.compare(taken.size() - closeFrame.size(), closeFrame.size(), closeFrame) != 0)) {
                char piece[4096];
                taken.append(piece, raw.read_some(boost::asio::buffer(piece), ec));
            }
            // Its reading of what it took, then its answer (masked with a zero key).
            const auto answerAt = std::chrono::steady_clock::now() + c_peerAnswersAfter;
            const unsigned char message[] = {0x81, 0x81, 0, 0, 0, 0, 'x'};
            while (!ec && std::chrono::steady_clock::now() < answerAt) {
                if (peerWrites) boost::asio::write(raw, boost::asio::buffer(message), ec);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            const unsigned char answer[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};
            if (!ec) boost::asio::write(raw, boost::asio::buffer(answer), ec);
            static_cast<void>(ReadToEnd(raw, ec));
            peerDone.set_value();
        });
        AcceptedSocketSettings settings;
        settings.m_handshakeTimeout = c_answerWait;
        settings.m_stallLimit = std::chrono::seconds(4);
        AcceptOne(settings);
        for (int i = 0; i < 200; ++i) EXPECT_TRUE(m_ref.Call(&IWsSocket::Send, WsData(std::wstring(100, L'r'))));
        EXPECT_TRUE(m_ref.Call(&IWsSocket::CloseWithFrame, std::uint16_t{1000}, std::string()));
        const bool ended = peerDone.get_future().wait_for(WsTesting::c_waitLimit) == std::future_status::ready;
        client.join();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(m_events.WaitUntil([this] { return !m_events.All<Events::Error>().empty(); }));
        const std::wstring why = m_events.All<Events::Error>().front().m_error.m_text;
        const bool cut = why.find(L"has not answered the close frame") != std::wstring::npos;
        EXPECT_EQ(cut, !peerWrites) << Utils::WideToUtf8(why);
        OnIo(m_io, [this] { m_engine.reset(); });
        m_events.Clear();
    }
}

// How an accepted connection stops reading for a while once it has read: its reads' budget
// is spent in the middle of a message, its owner holds its reading, or its owner has not
// handled the last message yet.
enum class ReadPause { BudgetSpent, HeldByOwner, OwnerBusy };

class AcceptedReadPause : public AcceptedFixture, public ::testing::WithParamInterface<ReadPause> {};

// Beast's idle check pings a silent peer and ends the connection when nothing comes back in
// time. While this side reads nothing, whatever the peer sends, its answer included, waits
// unread in the socket: a pause of several idle time-outs keeps the connection, and every
// message arrives once reading goes on. The check comes back with the reads: a peer that then
// answers no ping is cut.
TEST_P(AcceptedReadPause, APauseLongerThanTheIdleTimeOutKeepsTheConnection) {
    constexpr auto c_idle = std::chrono::milliseconds(300);
    constexpr std::size_t c_mib = 1024 * 1024;
    AcceptedSocketSettings settings;
    settings.m_idleTimeout = c_idle;
    const ReadPause pause = GetParam();
    // 3 MiB of 4 are held elsewhere: the large message stops part way.
    const auto budget = ReadBudget::Make(4 * c_mib);
    ReadBudget::Charge elsewhere(budget);
    if (pause == ReadPause::BudgetSpent) {
        ASSERT_TRUE(elsewhere.Grow(3 * c_mib));
    }
    const std::string large(2 * c_mib, 'x');

    std::promise<void> go;
    std::promise<void> testDone;
    std::thread client([this, &large, sendRest = go.get_future(), done = testDone.get_future()]() mutable {
        boost::asio::io_context context;
        SyncWs ws(context);
        ConnectPeer(ws);
        ws.write(boost::asio::buffer(std::string("one")));
        if (sendRest.wait_for(WsTesting::c_waitLimit) != std::future_status::ready) return;
        boost::system::error_code ec;
        ws.write(boost::asio::buffer(std::string("two")), ec);
        if (!ec) ws.write(boost::asio::buffer(large), ec);
        // Reads nothing from here on, so it answers no ping.
        static_cast<void>(done.wait_for(WsTesting::c_waitLimit * 2));
    });
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> joined(&client, [&](std::thread* t) {
        testDone.set_value();
        t->join();
    });
    AcceptOne(settings, [&](IWsSocketEngine& engine) {
        if (pause == ReadPause::BudgetSpent) engine.ChargeReadsTo(budget);
        if (pause == ReadPause::OwnerBusy) engine.PaceReadsByOwner();
    });
    const auto errors = [this] { return m_events.All<Events::Error>().size(); };
    const auto received = [this] { return m_events.All<Events::RecvData>().size(); };
    const auto why = [this] {
        const std::vector<Events::Error> all = m_events.All<Events::Error>();
        return all.empty() ? std::string("no error") : Utils::WideToUtf8(all.front().m_error.ToString());
    };
    // The first message is read by a read that started the idle check; the pause follows.
    EXPECT_TRUE(m_events.WaitUntil([&] { return received() == 1; }));
    if (pause == ReadPause::HeldByOwner) OnIo(m_io, [this] { m_engine->HoldReading(true); });
    go.set_value();

    if (m_events.WaitUntil([&] { return errors() > 0; }, 4 * c_idle)) {
        ADD_FAILURE() << "the connection was cut while it read nothing: " << why();
    }
    EXPECT_EQ(received(), pause == ReadPause::OwnerBusy ? 1u : 2u);

    OnIo(m_io, [&] {
        if (pause == ReadPause::BudgetSpent) elsewhere.Shrink(3 * c_mib);
        if (pause == ReadPause::HeldByOwner) m_engine->HoldReading(false);
    });
    for (std::size_t handled = 0; received() < 3 && errors() == 0; ++handled) {
        if (pause == ReadPause::OwnerBusy) OnIo(m_io, [this] { m_engine->Handled(); });
        if (!m_events.WaitUntil([&] { return received() > handled + 1 || errors() > 0; })) break;
    }
    if (pause == ReadPause::OwnerBusy) OnIo(m_io, [this] { m_engine->Handled(); });
    const std::vector<Events::RecvData> messages = m_events.All<Events::RecvData>();
    ASSERT_EQ(messages.size(), 3u) << why();
    EXPECT_EQ(messages[0].m_data, WsData(L"one"));
    EXPECT_EQ(messages[1].m_data, WsData(L"two"));
    EXPECT_TRUE(messages[2].m_data.GetTextUtf8() == large);

    const auto since = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_events.WaitUntil([&] { return errors() > 0; })) << "a peer that answers no ping was kept";
    std::printf("a peer that answers no ping was cut %lld ms after reading went on\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - since)
                                           .count()));
}

INSTANTIATE_TEST_SUITE_P(Reads, AcceptedReadPause,
                         ::testing::Values(ReadPause::BudgetSpent, ReadPause::HeldByOwner, ReadPause::OwnerBusy),
                         [](const ::testing::TestParamInfo<ReadPause>& info) {
                             switch (info.param) {
                                 case ReadPause::BudgetSpent: return std::string("BudgetSpent");
                                 case ReadPause::HeldByOwner: return std::string("HeldByOwner");
                                 case ReadPause::OwnerBusy: return std::string("OwnerBusy");
                             }
                             return std::string();
                         });

// An engine on a thread's own context counts itself there for as long as it lives (the
// thread's loop looks for more ready completions only with several sockets).
TEST(WsEngineOnOwnContext, EnginesCountThemselvesInTheContext) {
    auto own = std::make_shared<AsioUtils::OwnIoContext>();  // this thread runs it
    AsioUtils::IoContextRef io(own);
    EventRecorder events;
    const WsEventRef ref = events.Ref();
    auto first = CreateClientWsSocket(io, WebSockOptions(1), ref);
    EXPECT_FALSE(own->SeveralSockets());
    auto second = CreateClientWsSocket(io, WebSockOptions(1), ref);
    EXPECT_TRUE(own->SeveralSockets());
    second.reset();
    EXPECT_FALSE(own->SeveralSockets());
    first.reset();
    own->End();
}

}  // namespace

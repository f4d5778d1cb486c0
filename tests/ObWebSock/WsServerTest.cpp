#include "ObWebSock/WebSocketSrv.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http.hpp>

#include "ObLogV2/LogCapture.h"
#include "ObWebSock/AcceptRates.h"
#include "ObWebSock/RefusalHolds.h"
#include "ObWebSock/WebSockStats.h"
#include "ObWebSock/WebSocket.h"
#include "Support/Journal.h"
#include "WsTestSupport.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace ObWebSock;
using Socket = boost::asio::ip::tcp::socket;
using SyncWs = websocket::stream<Socket>;

// What the owner saw, read by the test thread.
using Testing::Journal;

// The owner of a server and of the endpoints made from its connections, on its thread.
class Owner : public iCore::MsgObject, public IWebSockSrvEvents, public IWebSockEvents {
public:
    Owner(Journal& journal, bool claimAtOnce) : iCore::MsgObject(NotOwned), m_journal(journal), m_claim(claimAtOnce) {}
    ~Owner() override {
        m_sockets.clear();
        m_server.reset();
    }

    void StartServer(const WebSockSrvOptions& options) { m_server = std::make_unique<WebSocketSrv>(*this, options); }
    void StopServer() { m_server.reset(); }
    void Connect(const WebSockOptions& options) { m_sockets.push_back(std::make_unique<WebSocket>(*this, options)); }
    void Claim(std::size_t index) { m_sockets.push_back(std::make_unique<WebSocket>(*this, m_handles.at(index))); }
    WebSocket& Endpoint(std::size_t index) { return *m_sockets.at(index); }

    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override {
        m_journal.Add("listen " + std::to_string(addr.port));
    }
    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override {
        m_handles.push_back(handle);
        m_journal.Add("connection " + std::to_string(m_handles.size()));
        if (m_claim) Claim(m_handles.size() - 1);
    }
    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_journal.Add("server error " + error.m_type.ToString() + " " + Utils::WideToUtf8(error.m_text));
    }
    void WsOnConnected(WebSocket& socket) override {
        m_journal.Add("connected " + std::to_string(Index(socket)) + " remote " +
                      std::to_string(socket.GetAddrInfo()->m_remote.port));
    }
    void WsOnData(WebSocket& socket, const WsData& data) override {
        m_journal.Add("data " + std::to_string(Index(socket)) + " " +
                      (data.IsText() ? Utils::WideToUtf8(data.GetTextMessage()) : std::string("<binary>")));
    }
    void WsOnError(WebSocket& socket, const WsError& error) override {
        m_journal.Add("error " + std::to_string(Index(socket)) + " " + error.m_type.ToString() + " " +
                      Utils::WideToUtf8(error.m_text));
    }

private:
    std::size_t Index(const WebSocket& socket) const {
        for (std::size_t i = 0; i < m_sockets.size(); ++i) {
            if (m_sockets[i].get() == &socket) return i;
        }
        return 999;
    }

    Journal& m_journal;
    bool m_claim;
    std::unique_ptr<WebSocketSrv> m_server;
    std::vector<WebSockHandle> m_handles;
    std::vector<std::unique_ptr<WebSocket>> m_sockets;
};

// Each case runs with the server accepting on the owner's thread, and apart (on the shared I/O
// thread, each connection answered and relayed where it is claimed).
class ServerFixture : public ::testing::TestWithParam<bool> {
protected:
    ServerFixture()
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "WsSrvTest"),
                   [this](iCore::MsgThread& thread) { m_pThread = &thread; }) {}

    ~ServerFixture() override {
        if (m_owner) OnOwner([this] { m_owner.reset(); });
    }

    void MakeOwner(bool claimAtOnce) {
        OnOwner([this, claimAtOnce] { m_owner = std::make_unique<Owner>(m_journal, claimAtOnce); });
    }

    void OnOwner(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_pThread, fn); }

    // The port of the server started now (a test may start one after another).
    // Defined below, with the clients.
    void ExpectTheFirstHandedOver(int port, boost::system::error_code& handshake);

    int StartServer(WebSockSrvOptions options = WebSockSrvOptions()) {
        const std::size_t before = m_journal.With("listen ").size();
        options.m_acceptApart = GetParam();
        OnOwner([this, options] { m_owner->StartServer(options); });
        const std::string line = m_journal.WaitFor("listen ", before);
        return line.empty() ? -1 : std::stoi(line.substr(7));
    }

    Journal m_journal;
    iCore::MsgThread* m_pThread = nullptr;
    iCore::ThreadRunnerFunc m_runner;
    std::unique_ptr<Owner> m_owner;
};

// A synchronous Beast client on a thread of its own; joined by its destructor.
class BeastClient {
public:
    // talk runs once the handshake succeeded; ended, in any case, as the client ends.
    explicit BeastClient(int port, std::function<void(SyncWs&)> talk = {}, std::function<void()> ended = {}) {
        m_thread = std::thread([this, port, talk = std::move(talk), ended = std::move(ended)] {
            SyncWs ws(m_context);
            boost::system::error_code ec;
            ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
            if (!ec) {
                m_localPort.set_value(ws.next_layer().local_endpoint().port());
                websocket::response_type response;
                ws.handshake(response, "127.0.0.1", "/", ec);
                m_server = std::string(response[beast::http::field::server]);
                m_status = response.result_int();
                m_body = response.body();
                m_handshake = ec;
                if (!ec && talk) {
                    talk(ws);
                    m_closeCode = ws.reason().code;
                    m_closeReason = std::string(ws.reason().reason.c_str());
                }
            }
            if (ended) ended();
            m_done.set_value();
        });
    }
    ~BeastClient() { m_thread.join(); }

    int LocalPort() {
        auto f = m_localPort.get_future();
        return f.wait_for(WsTesting::c_waitLimit) == std::future_status::ready ? f.get() : -1;
    }
    void Wait() {
        auto f = m_done.get_future();
        ASSERT_EQ(f.wait_for(WsTesting::c_waitLimit), std::future_status::ready);
    }

    std::string m_server;
    boost::system::error_code m_handshake;
    unsigned m_status = 0;  // the handshake's answer
    std::string m_body;
    std::uint16_t m_closeCode = 0;  // once talk returned, the server's close frame's
    std::string m_closeReason;

private:
    boost::asio::io_context m_context;
    std::promise<int> m_localPort;
    std::promise<void> m_done;
    std::thread m_thread;
};

// Reads until the connection ends (a close by the server, or its time limit as a reset).
void ReadUntilError(SyncWs& ws, boost::system::error_code& ec) {
    beast::flat_buffer message;
    while (!ec) ws.read(message, ec);
}

// A client the server closed without handing it over: after answering its upgrade, or, where
// the server accepts apart (the claimer answers), before any answer.
void ExpectClosedUnclaimed(bool apart, const BeastClient& client, const boost::system::error_code& end) {
    if (apart) {
        EXPECT_TRUE(client.m_handshake);
        return;
    }
    EXPECT_FALSE(client.m_handshake) << client.m_handshake.message();
    EXPECT_TRUE(end);
}

// A client closed without being handed over, for want of room, is told why: in an HTTP answer
// where the server accepts apart (the claimer answers the upgrade), else in a close frame
// ("try again later") after the upgrade.
void ExpectToldWhyUnclaimed(bool apart, const BeastClient& client) {
    if (apart) {
        EXPECT_EQ(client.m_status, 503u);
        EXPECT_NE(client.m_body.find("the connection is closed"), std::string::npos) << client.m_body;
        return;
    }
    EXPECT_EQ(client.m_closeCode, 1013u);
    EXPECT_NE(client.m_closeReason.find("the connection is closed"), std::string::npos) << client.m_closeReason;
}

// A plain TCP connection to the server that never sends a byte.
class SilentConnection {
public:
    explicit SilentConnection(boost::asio::io_context& context, int port) : m_socket(context) {
        m_socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, m_connect);
    }

    bool Connected() const { return !m_connect; }

    // True when the server closes the connection within the time limit (now: at once); what
    // it sent before its close is Answer.
    bool ClosedByServer(std::chrono::milliseconds limit = WsTesting::c_waitLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{m_socket.native_handle(), POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) return false;
            char bytes[512];
            const ssize_t got = recv(m_socket.native_handle(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (got <= 0) return true;  // end of stream or reset
            m_answer.append(bytes, static_cast<std::size_t>(got));
        }
    }
    const std::string& Answer() const { return m_answer; }

private:
    Socket m_socket;
    boost::system::error_code m_connect;
    std::string m_answer;
};

// The accounts of the connections in the order the server accepts them: accounts' first, then
// then for every further one.
decltype(WebSockSrvOptions::m_peerAccount) AccountsInOrder(std::vector<std::uint32_t> accounts, std::uint32_t then) {
    auto asked = std::make_shared<std::atomic<std::size_t>>(0);
    return [asked, accounts = std::move(accounts), then](const SockAddrInfo&) {
        const std::size_t i = (*asked)++;
        return std::optional<std::uint32_t>(i < accounts.size() ? accounts[i] : then);
    };
}

// count connections that send nothing, each connected before the next.
void OpenSilent(boost::asio::io_context& context, int port, std::size_t count,
                std::vector<std::unique_ptr<SilentConnection>>& silent) {
    for (std::size_t i = 0; i < count; ++i) {
        silent.push_back(std::make_unique<SilentConnection>(context, port));
        ASSERT_TRUE(silent.back()->Connected()) << i;
    }
}

// A client accepted after the others is handed over first: claimed, and its "hi" read.
void ServerFixture::ExpectTheFirstHandedOver(int port, boost::system::error_code& handshake) {
    BeastClient client(port, [](SyncWs& ws) { ws.write(boost::asio::buffer(std::string("hi"))); });
    ASSERT_EQ(m_journal.WaitFor("connection "), "connection 1");
    OnOwner([this] { m_owner->Claim(0); });
    EXPECT_EQ(m_journal.WaitFor("data 0"), "data 0 hi");
    client.Wait();
    handshake = client.m_handshake;
}

TEST_P(ServerFixture, PortZeroReportsTheRealPortAndAnswersWithTheServerHeader) {
    MakeOwner(true);
    const int port = StartServer();
    ASSERT_GT(port, 0);
    BeastClient client(port, [](SyncWs& ws) { ws.write(boost::asio::buffer(std::string("hi"))); });
    client.Wait();
    EXPECT_FALSE(client.m_handshake) << client.m_handshake.message();
    EXPECT_EQ(client.m_server, "Boost.Beast/345 ob-vdi-websocket-srv");
    EXPECT_EQ(m_journal.WaitFor("data 0"), "data 0 hi");
}

TEST_P(ServerFixture, APortInUseGivesAddressInUseAndNoListen) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor holder(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    MakeOwner(true);
    WebSockSrvOptions options;
    options.m_listenAddr = ObNet::HostAddr("127.0.0.1", holder.local_endpoint().port());
    OnOwner([this, options] { m_owner->StartServer(options); });
    const std::string line = m_journal.WaitFor("server error ");
    EXPECT_EQ(line.rfind("server error AddressInUseError ", 0), 0u) << line;
    for (const std::string& seen : m_journal.Lines()) EXPECT_EQ(seen.rfind("listen", 0), std::string::npos) << seen;
}

// The kernel spreads the connections over the queues by their addresses: with this many, each
// queue almost surely gets some, and one the server never drained would leave them unserved.
TEST_P(ServerFixture, ConnectionsOnEveryListenQueueOfThePortAreServed) {
    constexpr std::size_t c_clients = 48;
    MakeOwner(true);
    WebSockSrvOptions options;
    options.m_listenQueues = 4;
    options.m_maxUpgradingSockets = c_clients;
    options.m_maxPendingSockets = c_clients;
    const int port = StartServer(options);
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<BeastClient>> clients;
    for (std::size_t i = 0; i < c_clients; ++i) {
        clients.push_back(std::make_unique<BeastClient>(port, [](SyncWs& ws) {
            ws.write(boost::asio::buffer(std::string("hi")));
            boost::system::error_code ec;
            ReadUntilError(ws, ec);
        }));
    }
    EXPECT_EQ(m_journal.WaitFor("data ", c_clients - 1).substr(0, 5), "data ");
    EXPECT_EQ(m_journal.With("data ").size(), c_clients);
    OnOwner([this] { m_owner->StopServer(); });
    OnOwner([this] { m_owner.reset(); });  // closes the clients' connections
    for (auto& client : clients) client->Wait();
}

TEST_P(ServerFixture, RefusedSetUpsArriveAsOneServerError) {
    struct Case {
        const char* name;
        std::function<void(WebSockSrvOptions&)> spoil;
        const char* kind;
    };
    const Case cases[] = {
        {"host name", [](WebSockSrvOptions& o) { o.m_listenAddr = ObNet::HostAddr("localhost", 0); }, "AsioGenericError"},
        {"tls", [](WebSockSrvOptions& o) { o.m_sslCfg = SockSrvSslConfig::Create(); }, "CannotCreateServer"},
    };
    MakeOwner(true);
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSockSrvOptions options;
        c.spoil(options);
        OnOwner([this, options] { m_owner->StartServer(options); });
        const std::string line = m_journal.WaitFor("server error ", n++);
        EXPECT_EQ(line.rfind(std::string("server error ") + c.kind, 0), 0u) << line;
    }
}

TEST_P(ServerFixture, TwoPendingConnectionsAreClaimedOutOfOrder) {
    MakeOwner(false);
    const int port = StartServer();
    BeastClient first(port, [](SyncWs& ws) { ws.write(boost::asio::buffer(std::string("one"))); });
    const int firstPort = first.LocalPort();
    ASSERT_FALSE(m_journal.WaitFor("connection 1").empty());
    BeastClient second(port, [](SyncWs& ws) { ws.write(boost::asio::buffer(std::string("two"))); });
    const int secondPort = second.LocalPort();
    ASSERT_FALSE(m_journal.WaitFor("connection 2").empty());

    OnOwner([this] {
        m_owner->Claim(1);  // the second connection first
        m_owner->Claim(0);
    });
    EXPECT_EQ(m_journal.WaitFor("data 0"), "data 0 two");
    EXPECT_EQ(m_journal.WaitFor("data 1"), "data 1 one");
    EXPECT_EQ(m_journal.WaitFor("connected 0"), "connected 0 remote " + std::to_string(secondPort));
    EXPECT_EQ(m_journal.WaitFor("connected 1"), "connected 1 remote " + std::to_string(firstPort));
    first.Wait();
    second.Wait();
}

TEST_P(ServerFixture, AClaimAfterTheServerIsGoneIsEmpty) {
    MakeOwner(false);
    const int port = StartServer();
    boost::system::error_code end;
    BeastClient client(port, [&end](SyncWs& ws) { ReadUntilError(ws, end); });
    ASSERT_FALSE(m_journal.WaitFor("connection 1").empty());
    OnOwner([this] {
        m_owner->StopServer();
        m_owner->Claim(0);
    });
    EXPECT_EQ(m_journal.WaitFor("error 0"),
              "error 0 CannotCreateServerSocketError Server socket cannot be created because of empty handler");
    client.Wait();
    ExpectClosedUnclaimed(GetParam(), client, end);  // closed with the server
}

TEST_P(ServerFixture, UnclaimedConnectionsAreCappedAndTimeOut) {
    MakeOwner(false);
    WebSockSrvOptions options;
    options.m_maxPendingSockets = 1;
    options.m_pendingTimeout = std::chrono::milliseconds(2000);
    const int port = StartServer(options);
    // The server completes the upgrade; then the connection waits for its owner.
    boost::system::error_code keptEnd;
    BeastClient kept(port, [&keptEnd](SyncWs& ws) { ReadUntilError(ws, keptEnd); });
    ASSERT_FALSE(m_journal.WaitFor("connection 1").empty());
    boost::system::error_code refusedEnd;
    BeastClient refused(port, [&refusedEnd](SyncWs& ws) { ReadUntilError(ws, refusedEnd); });
    refused.Wait();  // over the cap: closed at once
    ExpectClosedUnclaimed(GetParam(), refused, refusedEnd);
    kept.Wait();  // closed once its time is up
    ExpectClosedUnclaimed(GetParam(), kept, keptEnd);
    OnOwner([this] { m_owner->Claim(0); });
    EXPECT_FALSE(m_journal.WaitFor("error 0 CannotCreateServerSocketError").empty());
    for (const std::string& seen : m_journal.Lines()) EXPECT_NE(seen, "connection 2");
}

TEST_P(ServerFixture, SilentConnectionsNeitherReachTheOwnerNorKeepARealClientOut) {
    // More than the connections in the upgrade at a time: the first ones make room.
    constexpr std::size_t c_silent = 100;
    MakeOwner(false);
    WebSockSrvOptions options;
    ASSERT_LT(options.m_maxUpgradingSockets, c_silent);
    options.m_maxPendingSockets = 1;  // room for the real client only
    options.m_handshakeTimeout = std::chrono::milliseconds(1000);
    const int port = StartServer(options);
    boost::asio::io_context context;
    std::vector<std::unique_ptr<SilentConnection>> silent;
    for (std::size_t i = 0; i < c_silent; ++i) {
        silent.push_back(std::make_unique<SilentConnection>(context, port));
        ASSERT_TRUE(silent.back()->Connected()) << i;
    }

    BeastClient client(port, [](SyncWs& ws) { ws.write(boost::asio::buffer(std::string("hi"))); });
    const int clientPort = client.LocalPort();
    ASSERT_EQ(m_journal.WaitFor("connection "), "connection 1");
    OnOwner([this] { m_owner->Claim(0); });
    EXPECT_EQ(m_journal.WaitFor("connected 0"), "connected 0 remote " + std::to_string(clientPort));
    EXPECT_EQ(m_journal.WaitFor("data 0"), "data 0 hi");
    client.Wait();
    EXPECT_FALSE(client.m_handshake) << client.m_handshake.message();

    // Each silent connection is closed within the upgrade's time limit, and none of them
    // ever reached the owner.
    for (std::size_t i = 0; i < c_silent; ++i) EXPECT_TRUE(silent[i]->ClosedByServer()) << i;
    for (const std::string& seen : m_journal.Lines()) EXPECT_NE(seen, "connection 2");
}

// With the peers' accounts told, one account's connections take at most its share of the
// places in the upgrade: the ones beyond it are closed at once, before any upgrade, and
// another account's client is served.
TEST_P(ServerFixture, OneAccountsConnectionsBeyondItsShareAreClosedAtOnce) {
    constexpr std::size_t c_silent = 10;
    constexpr std::size_t c_share = 4;
    MakeOwner(false);
    WebSockSrvOptions options;
    options.m_handshakeTimeout = std::chrono::seconds(60);  // the silent ones let in stay in the upgrade
    options.m_maxWaitingPerAccount = c_share;
    // The silent connections come first and the client after them: the accepts ask in that order.
    options.m_peerAccount = AccountsInOrder(std::vector<std::uint32_t>(c_silent, 7u), 8u);
    const int port = StartServer(options);
    boost::asio::io_context context;
    std::vector<std::unique_ptr<SilentConnection>> silent;
    ASSERT_NO_FATAL_FAILURE(OpenSilent(context, port, c_silent, silent));
    boost::system::error_code handshake;
    ASSERT_NO_FATAL_FAILURE(ExpectTheFirstHandedOver(port, handshake));
    EXPECT_FALSE(handshake) << handshake.message();
    // Accepted before the client: the ones beyond the share were closed by then.
    for (std::size_t i = 0; i < c_silent; ++i) {
        EXPECT_EQ(silent[i]->ClosedByServer(std::chrono::milliseconds(0)), i >= c_share) << i;
        // One closed is told why first; one let in has been sent nothing.
        const std::string status = silent[i]->Answer().substr(0, silent[i]->Answer().find('\r'));
        EXPECT_EQ(status, i >= c_share ? "HTTP/1.1 503 Service Unavailable" : "") << i;
        if (i >= c_share) {
            EXPECT_NE(silent[i]->Answer().find("\r\n\r\n4 connections of uid 7 wait for their upgrade or to be "
                                               "claimed\n"),
                      std::string::npos)
                << i;
        }
    }
}

// The places in the upgrade are made by the account that holds the most of them: accounts
// that fill them together never close the one connection of another account (root's slow
// client here), however late it came first.
TEST_P(ServerFixture, TheUpgradesPlacesAreMadeByTheAccountThatHoldsTheMost) {
    // Accept order -> account: root's first, then 7 four times, then 9 four times (one over
    // the places), then a client of account 8.
    const std::vector<std::uint32_t> accounts{0, 7, 7, 7, 7, 9, 9, 9, 9};
    MakeOwner(false);
    WebSockSrvOptions options;
    options.m_maxUpgradingSockets = 8;
    options.m_maxWaitingPerAccount = 4;
    options.m_handshakeTimeout = std::chrono::seconds(60);  // only room-making closes them
    options.m_peerAccount = AccountsInOrder(accounts, 8u);
    const int port = StartServer(options);
    boost::asio::io_context context;
    std::vector<std::unique_ptr<SilentConnection>> silent;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        silent.push_back(std::make_unique<SilentConnection>(context, port));
        ASSERT_TRUE(silent.back()->Connected()) << i;
    }
    BeastClient client(port, [](SyncWs& ws) { ws.write(boost::asio::buffer(std::string("hi"))); });
    ASSERT_EQ(m_journal.WaitFor("connection "), "connection 1");  // every accept before it is done
    OnOwner([this] { m_owner->Claim(0); });
    EXPECT_EQ(m_journal.WaitFor("data 0"), "data 0 hi");
    client.Wait();
    // Two places were made (for the last of 9 and for the client), each by 7 or 9: root's stays.
    EXPECT_FALSE(silent[0]->ClosedByServer(std::chrono::milliseconds(0)));
    std::size_t closed = 0;
    for (std::size_t i = 1; i < accounts.size(); ++i) {
        if (!silent[i]->ClosedByServer(std::chrono::milliseconds(0))) continue;
        ++closed;
        // Told why, not closed bare.
        EXPECT_EQ(silent[i]->Answer().substr(0, silent[i]->Answer().find('\r')), "HTTP/1.1 503 Service Unavailable")
            << i;
        EXPECT_NE(silent[i]->Answer().find("\r\n\r\nthe 8 places in the WebSocket upgrade are taken"),
                  std::string::npos)
            << silent[i]->Answer();
    }
    EXPECT_EQ(closed, 2u);
}

// Upgraded connections waiting to be claimed: when they fill their places, a connection of an
// account that holds fewer takes the place of the newest of the account that holds the most;
// one of that account itself is closed.
TEST_P(ServerFixture, AnAccountThatHoldsFewerTakesAWaitingPlaceOfTheAccountWithTheMost) {
    MakeOwner(false);
    WebSockSrvOptions options;
    options.m_maxPendingSockets = 3;
    options.m_pendingTimeout = std::chrono::seconds(60);
    // 7, 7, 7 fill the places; a fourth of 7 is refused; 8 takes the place of 7's newest.
    options.m_peerAccount = AccountsInOrder({7u, 7u, 7u, 7u}, 8u);
    const int port = StartServer(options);
    std::vector<boost::system::error_code> ends(4);
    std::vector<std::unique_ptr<BeastClient>> flood;
    for (std::size_t i = 0; i < 3; ++i) {
        flood.push_back(std::make_unique<BeastClient>(port, [&ends, i](SyncWs& ws) { ReadUntilError(ws, ends[i]); }));
        ASSERT_FALSE(m_journal.WaitFor("connection " + std::to_string(i + 1)).empty());
    }
    flood.push_back(std::make_unique<BeastClient>(port, [&ends](SyncWs& ws) { ReadUntilError(ws, ends[3]); }));
    flood.back()->Wait();  // refused: its account holds the most
    ExpectClosedUnclaimed(GetParam(), *flood.back(), ends[3]);
    ExpectToldWhyUnclaimed(GetParam(), *flood.back());
    BeastClient client(port, [](SyncWs& ws) { ws.write(boost::asio::buffer(std::string("hi"))); });
    ASSERT_FALSE(m_journal.WaitFor("connection 4").empty());
    flood[2]->Wait();  // 7's newest made the room
    ExpectClosedUnclaimed(GetParam(), *flood[2], ends[2]);
    ExpectToldWhyUnclaimed(GetParam(), *flood[2]);
    OnOwner([this] {
        m_owner->Claim(2);  // gone: its claim finds nothing
        m_owner->Claim(3);
    });
    EXPECT_FALSE(m_journal.WaitFor("error 0 CannotCreateServerSocketError").empty());
    EXPECT_EQ(m_journal.WaitFor("data 1"), "data 1 hi");
    client.Wait();
    OnOwner([this] { m_owner->StopServer(); });
    for (std::size_t i = 0; i < 2; ++i) flood[i]->Wait();
}

// Root's connections and the connections back the owner awaits are never closed to make room,
// in the upgrade or among those waiting to be claimed: a newcomer that finds only those in the
// places is refused and told why, and they stay. Here they fill the places two and two, an
// account's count that would make them room otherwise.
TEST_P(ServerFixture, RootsAndAwaitedConnectionsAreNeverClosedToMakeRoom) {
    constexpr std::size_t c_places = 4;
    MakeOwner(false);
    for (const bool upgrade : {true, false}) {
        SCOPED_TRACE(upgrade ? "in the upgrade" : "waiting to be claimed");
        const std::size_t before = m_journal.With("connection ").size();
        auto rates = std::make_shared<AcceptRates>(AcceptRates::Limits{});
        rates->SetAwaited(5, 2);
        WebSockSrvOptions options;
        options.m_acceptRates = rates;
        options.m_awaitedComeBack = true;
        options.m_handshakeTimeout = std::chrono::seconds(60);  // only room-making could close them
        options.m_pendingTimeout = std::chrono::seconds(60);
        (upgrade ? options.m_maxUpgradingSockets : options.m_maxPendingSockets) = c_places;
        options.m_peerAccount = AccountsInOrder({5u, 0u, 5u, 0u}, 7u);
        const int port = StartServer(options);
        if (upgrade) {
            boost::asio::io_context context;
            std::vector<std::unique_ptr<SilentConnection>> silent;
            ASSERT_NO_FATAL_FAILURE(OpenSilent(context, port, c_places + 1, silent));
            EXPECT_TRUE(silent[c_places]->ClosedByServer());
            EXPECT_EQ(silent[c_places]->Answer().substr(0, silent[c_places]->Answer().find('\r')),
                      "HTTP/1.1 503 Service Unavailable");
            EXPECT_NE(silent[c_places]->Answer().find("the connection is closed"), std::string::npos);
            for (std::size_t i = 0; i < c_places; ++i) {
                EXPECT_FALSE(silent[i]->ClosedByServer(std::chrono::milliseconds(0))) << i;
            }
        } else {
            std::vector<boost::system::error_code> ends(c_places + 1);
            std::vector<std::unique_ptr<BeastClient>> clients;
            for (std::size_t i = 0; i <= c_places; ++i) {
                clients.push_back(
                    std::make_unique<BeastClient>(port, [&ends, i](SyncWs& ws) { ReadUntilError(ws, ends[i]); }));
                if (i < c_places) {
                    ASSERT_FALSE(m_journal.WaitFor("connection ", before + i).empty());
                }
            }
            clients.back()->Wait();
            ExpectClosedUnclaimed(GetParam(), *clients.back(), ends.back());
            ExpectToldWhyUnclaimed(GetParam(), *clients.back());
            // The four wait on, never told to make room: the server's stop closes them.
            OnOwner([this] { m_owner->StopServer(); });
            for (std::size_t i = 0; i < c_places; ++i) {
                clients[i]->Wait();
                EXPECT_NE(clients[i]->m_status, 503u) << i;
                EXPECT_NE(clients[i]->m_closeCode, 1013u) << i;
                EXPECT_EQ(clients[i]->m_body.find("the connection is closed"), std::string::npos) << i;
            }
            EXPECT_EQ(m_journal.With("connection ").size(), before + c_places);
        }
        OnOwner([this] { m_owner->StopServer(); });
    }
}

// The process's log records, as "log <tag> <text>" lines of a journal, while it lives.
class LogJournal {
public:
    explicit LogJournal(Journal& journal) {
        m_formatter->m_onFormat = [&journal](const ObLogV2::LogRecord& r) {
            journal.Add("log " + r.m_tag + " " + Utils::WideToUtf8(r.Text()));
        };
        ObLog::Instance().ChangeDirections([this](ObLogV2::LogDirections& dirs) {
            dirs.Add({"journal", m_formatter, std::make_shared<LogTesting::CaptureDevice>()});
        });
    }
    ~LogJournal() {
        ObLog::Instance().ChangeDirections(
            [](ObLogV2::LogDirections& dirs) { static_cast<void>(dirs.Remove("journal")); });
    }
    LogJournal(const LogJournal&) = delete;
    LogJournal& operator=(const LogJournal&) = delete;

private:
    std::shared_ptr<LogTesting::CaptureFormatter> m_formatter = std::make_shared<LogTesting::CaptureFormatter>();
};

// A flood past the host-wide places (64 in the upgrade, 64 waiting to be claimed) closes one
// connection after another: the log gets one line a run, per account where the listener is
// told them, and the run's count once it ends (here: with the server), not a line each.
TEST_P(ServerFixture, ConnectionsClosedPastTheHostWidePlacesAreOneLineARunWithItsCount) {
    constexpr std::size_t c_over = 36;
    struct Case {
        const char* m_name;
        bool m_upgrade;  // else: waiting to be claimed
        std::optional<std::uint32_t> m_account;
        std::string m_first;
        std::string m_count;
    };
    const Case cases[] = {
        {"in the upgrade", true, std::nullopt,
         "log Warning 64 connections are in the WebSocket upgrade: the oldest is closed (further ones are only "
         "counted)",
         "log Warning 35 more connections closed as the oldest in the WebSocket upgrade"},
        {"in the upgrade, of uid 7", true, 7u,
         "log Warning 64 connections are in the WebSocket upgrade: the oldest is closed (uid 7; further ones are only "
         "counted)",
         "log Warning 35 more connections closed as the oldest in the WebSocket upgrade (uid 7)"},
        {"waiting to be claimed", false, std::nullopt,
         "log Warning 64 connections wait to be claimed: a new one is closed (further ones are only counted)",
         "log Warning 35 more connections closed as too many waited to be claimed"},
        {"waiting to be claimed, of uid 7", false, 7u,
         "log Warning 64 connections wait to be claimed: a new one is closed (uid 7; further ones are only "
         "counted)",
         "log Warning 35 more connections closed as too many waited to be claimed (uid 7)"},
    };
    MakeOwner(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        Journal journal;
        const LogJournal logged(journal);
        WebSockSrvOptions options;
        options.m_handshakeTimeout = std::chrono::seconds(60);  // only the flood closes them
        options.m_pendingTimeout = std::chrono::seconds(60);
        const std::size_t places = c.m_upgrade ? options.m_maxUpgradingSockets : options.m_maxPendingSockets;
        ASSERT_EQ(places, 64u);
        // Clients that all connect at once may be many in the upgrade: only the places asked for are the bound.
        if (!c.m_upgrade) options.m_maxUpgradingSockets = 2 * places + c_over;
        if (c.m_account) {
            options.m_maxWaitingPerAccount = 2 * places + c_over;
            options.m_peerAccount = [account = *c.m_account](const SockAddrInfo&) { return std::optional(account); };
        }
        const int port = StartServer(options);
        boost::asio::io_context context;
        std::vector<std::unique_ptr<SilentConnection>> silent;
        std::vector<std::unique_ptr<BeastClient>> clients;
        for (std::size_t i = 0; i < places + c_over; ++i) {
            if (c.m_upgrade) {
                silent.push_back(std::make_unique<SilentConnection>(context, port));
                ASSERT_TRUE(silent.back()->Connected()) << i;
            } else {
                clients.push_back(std::make_unique<BeastClient>(
                    port,
                    [](SyncWs& ws) {
                        boost::system::error_code end;
                        ReadUntilError(ws, end);
                    },
                    [&journal] { journal.Add("client ended"); }));
            }
        }
        // The oldest in the upgrade, or the newcomers past the waiting places, are closed at once.
        if (c.m_upgrade) {
            for (std::size_t i = 0; i < c_over; ++i) EXPECT_TRUE(silent[i]->ClosedByServer()) << i;
        } else {
            EXPECT_FALSE(journal.WaitFor("client ended", c_over - 1).empty());
        }
        EXPECT_EQ(journal.With("log Warning"), std::vector<std::string>{c.m_first});
        OnOwner([this] { m_owner->StopServer(); });
        EXPECT_EQ(journal.WaitFor("log Warning", 1), c.m_count);
        clients.clear();  // closed with the server
        EXPECT_EQ(journal.With("log Warning").size(), 2u);
    }
}

// An account's connections beyond its rate of accepts are closed at once, before their upgrade,
// with one line for the run; root's are not counted.
TEST_P(ServerFixture, AnAccountsConnectionsBeyondItsRateAreClosedAtOnceButRootsAreNot) {
    constexpr std::size_t c_rate = 4;
    constexpr std::size_t c_each = 6;
    MakeOwner(false);
    Journal logs;
    const LogJournal logged(logs);
    WebSockSrvOptions options;
    options.m_handshakeTimeout = std::chrono::seconds(60);  // the silent ones let in stay in the upgrade
    options.m_maxWaitingPerAccount = 100;
    options.m_acceptsPerSecondPerAccount = c_rate;
    options.m_peerAccount = AccountsInOrder(std::vector<std::uint32_t>(c_each, 7u), 0u);
    const int port = StartServer(options);
    boost::asio::io_context context;
    std::vector<std::unique_ptr<SilentConnection>> silent;
    ASSERT_NO_FATAL_FAILURE(OpenSilent(context, port, 2 * c_each, silent));
    // Root's client, accepted after them all, is handed over.
    boost::system::error_code handshake;
    ASSERT_NO_FATAL_FAILURE(ExpectTheFirstHandedOver(port, handshake));
    for (std::size_t i = 0; i < 2 * c_each; ++i) {
        const bool overRate = i >= c_rate && i < c_each;
        if (overRate) {
            EXPECT_TRUE(silent[i]->ClosedByServer()) << i;
            // Told why, as an HTTP answer a client shows, not closed bare.
            EXPECT_EQ(silent[i]->Answer(),
                      "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Length: 49\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
                      "uid 7 opened more than 4 connections in a second\n")
                << i;
        } else {
            EXPECT_FALSE(silent[i]->ClosedByServer(std::chrono::milliseconds(0))) << i;
        }
    }
    EXPECT_EQ(logs.With("log Warning"),
              std::vector<std::string>{"log Warning uid 7 opened more than 4 connections in a second: a new one is "
                                       "closed; further ones are only counted"});
}

// While the holds have room a refusal over the rate is answered only after their time; past
// their bound at once. Each hold is given back once answered. (Held whatever waits behind it:
// the backlog asked of the holds is none.)
TEST_P(ServerFixture, RefusalsOverTheRateWaitForTheirAnswerWhileTheHoldsHaveRoom) {
    constexpr std::size_t c_rate = 2;
    constexpr std::size_t c_holds = 2;
    constexpr auto c_holdTime = std::chrono::milliseconds(1500);
    MakeOwner(false);
    WebSockSrvOptions options;
    options.m_handshakeTimeout = std::chrono::seconds(60);  // the silent ones let in stay in the upgrade
    options.m_acceptsPerSecondPerAccount = c_rate;
    options.m_peerAccount = AccountsInOrder({}, 7u);
    const auto holds = std::make_shared<RefusalHolds>(c_holds, c_holdTime, 0);
    options.m_refusalHolds = holds;
    const int port = StartServer(options);
    boost::asio::io_context context;
    std::vector<std::unique_ptr<SilentConnection>> silent;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(OpenSilent(context, port, c_rate + c_holds + 2, silent));
    const std::string tooMany =
        "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 49\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
        "uid 7 opened more than 2 connections in a second\n";
    // Past the holds' bound: at once, while the held ones wait.
    for (std::size_t i = c_rate + c_holds; i < silent.size(); ++i) {
        EXPECT_TRUE(silent[i]->ClosedByServer()) << i;
        EXPECT_EQ(silent[i]->Answer(), tooMany) << i;
    }
    for (std::size_t i = c_rate; i < c_rate + c_holds; ++i) {
        EXPECT_FALSE(silent[i]->ClosedByServer(std::chrono::milliseconds(0))) << i;
    }
    EXPECT_EQ(holds->Held(), c_holds);
    for (std::size_t i = c_rate; i < c_rate + c_holds; ++i) {
        EXPECT_TRUE(silent[i]->ClosedByServer()) << i;
        EXPECT_GE(std::chrono::steady_clock::now() - start, c_holdTime) << i;
        EXPECT_EQ(silent[i]->Answer(), tooMany) << i;
    }
    for (std::size_t i = 0; i < c_rate; ++i) EXPECT_FALSE(silent[i]->ClosedByServer(std::chrono::milliseconds(0))) << i;
    EXPECT_EQ(holds->Held(), 0u);
}

// Refusals, which a flood keeps held while its backlog lasts, leave an eighth of the holds to
// the connections that await their uid's answer: a caller's first connection can still wait.
TEST(RefusalHoldsTest, RefusalsLeaveAnEighthToConnectionsAwaitingTheirAnswer) {
    RefusalHolds holds(16, std::chrono::seconds(1), 0);
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(holds.TryTake()) << i;
    EXPECT_FALSE(holds.TryTake());
    EXPECT_TRUE(holds.TryTakeForAnswer());
    EXPECT_TRUE(holds.TryTakeForAnswer());
    EXPECT_FALSE(holds.TryTakeForAnswer());
    EXPECT_EQ(holds.Held(), 16u);
    holds.Give(3);
    EXPECT_TRUE(holds.TryTake());
    EXPECT_FALSE(holds.TryTake());
}

// With fewer connections waiting behind it than the holds' backlog, a refusal is answered at
// once: only a flood's backlog is worth a descriptor.
TEST_P(ServerFixture, RefusalsWithoutABacklogBehindThemAreAnsweredAtOnce) {
    MakeOwner(false);
    WebSockSrvOptions options;
    options.m_handshakeTimeout = std::chrono::seconds(60);
    options.m_acceptsPerSecondPerAccount = 1;
    options.m_peerAccount = AccountsInOrder({}, 7u);
    const auto holds = std::make_shared<RefusalHolds>(4, std::chrono::seconds(60), 1000);
    options.m_refusalHolds = holds;
    const int port = StartServer(options);
    boost::asio::io_context context;
    std::vector<std::unique_ptr<SilentConnection>> silent;
    ASSERT_NO_FATAL_FAILURE(OpenSilent(context, port, 3, silent));
    for (std::size_t i = 1; i < silent.size(); ++i) {
        EXPECT_TRUE(silent[i]->ClosedByServer()) << i;  // within the wait limit, far below the hold
        EXPECT_EQ(silent[i]->Answer().rfind("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u) << silent[i]->Answer();
    }
    EXPECT_EQ(holds->Held(), 0u);
}

// A connection of a uid the user database has not answered for yet waits for the answer while
// the listener goes on accepting (root's connection after it is handed over meanwhile); then it
// counts as the answer says: an account's is let in though the strangers' rate is spent, a
// stranger's is refused with the other strangers.
TEST_P(ServerFixture, AConnectionOfAUidNotKnownYetWaitsForItsAnswerWhileOthersAreAccepted) {
    MakeOwner(false);
    std::promise<void> open;
    const std::shared_future<void> answering = open.get_future().share();
    auto rates = std::make_shared<AcceptRates>(AcceptRates::Limits{1, 0, 0}, [answering](std::uint32_t uid) {
        // A database that does not answer until told (not for ever: a listener that waits for
        // it fails the test rather than hang it).
        static_cast<void>(answering.wait_for(3 * WsTesting::c_waitLimit));
        return uid < 70000;
    });
    WebSockSrvOptions options;
    options.m_acceptRates = rates;
    options.m_handshakeTimeout = std::chrono::seconds(60);  // the silent ones let in stay in the upgrade
    options.m_peerAccount = AccountsInOrder({70001u, 5u, 70002u}, 0u);
    // Refusals are answered at once (no backlog is that long); waits for answers take holds.
    const auto holds = std::make_shared<RefusalHolds>(8, std::chrono::seconds(60), 1000);
    options.m_refusalHolds = holds;
    const int port = StartServer(options);
    boost::asio::io_context context;
    std::vector<std::unique_ptr<SilentConnection>> silent;
    ASSERT_NO_FATAL_FAILURE(OpenSilent(context, port, 3, silent));
    boost::system::error_code handshake;
    ASSERT_NO_FATAL_FAILURE(ExpectTheFirstHandedOver(port, handshake));
    EXPECT_FALSE(handshake) << handshake.message();
    for (std::size_t i = 0; i < silent.size(); ++i) {
        EXPECT_FALSE(silent[i]->ClosedByServer(std::chrono::milliseconds(0))) << i;
    }
    EXPECT_EQ(holds->Held(), 3u);
    open.set_value();
    EXPECT_TRUE(silent[2]->ClosedByServer());
    EXPECT_NE(silent[2]->Answer().find("\r\n\r\nuid 70002 (the uids without an account are counted together) opened "
                                       "more than 1 connections in a second\n"),
              std::string::npos)
        << silent[2]->Answer();
    EXPECT_FALSE(silent[0]->ClosedByServer(std::chrono::milliseconds(200)));
    EXPECT_FALSE(silent[1]->ClosedByServer(std::chrono::milliseconds(0)));
    EXPECT_EQ(holds->Held(), 0u);
}

TEST_P(ServerFixture, EndpointsExchangeMessagesAndRefuseSendsOutsideTheConnectedState) {
    MakeOwner(true);
    const int port = StartServer();
    OnOwner([this, port] {
        m_owner->Connect(WebSockOptions(port));  // endpoint 0, the client
        m_owner->Endpoint(0).Send(WsData(std::wstring(L"too early")));
        EXPECT_EQ(m_owner->Endpoint(0).GetState(), WebSocket::sConnecting);
        EXPECT_FALSE(m_owner->Endpoint(0).GetAddrInfo().has_value());
    });
    EXPECT_EQ(m_journal.WaitFor("error 0"),
              "error 0 CannotSendInTheStateError Send to socket that is not in Connected state");
    ASSERT_FALSE(m_journal.WaitFor("connected 0").empty());
    ASSERT_FALSE(m_journal.WaitFor("connected 1").empty());  // the server's side
    OnOwner([this] {
        EXPECT_EQ(m_owner->Endpoint(0).GetState(), WebSocket::sConnected);
        m_owner->Endpoint(0).Send(WsData(std::wstring(L"to server")));
        m_owner->Endpoint(1).Send(WsData(std::wstring(L"to client")));
    });
    EXPECT_EQ(m_journal.WaitFor("data 1"), "data 1 to server");
    EXPECT_EQ(m_journal.WaitFor("data 0"), "data 0 to client");
    EXPECT_EQ(WebSockStats().m_sockets, 2);
}

TEST_P(ServerFixture, AConnectionToAClosedPortFailsOnce) {
    MakeOwner(true);
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = probe.local_endpoint().port();
    probe.close();
    OnOwner([this, port] { m_owner->Connect(WebSockOptions(port)); });
    EXPECT_EQ(m_journal.WaitFor("error 0").rfind("error 0 AsioGenericError ", 0), 0u);
    OnOwner([this] {
        EXPECT_EQ(m_owner->Endpoint(0).GetState(), WebSocket::sDisconnected);
        EXPECT_FALSE(m_owner->Endpoint(0).GetAddrInfo().has_value());
        for (int i = 0; i < 3; ++i) m_owner->Endpoint(0).Send(WsData(std::wstring(L"x")));
    });
    EXPECT_EQ(m_journal.WaitFor("error 0 CannotSendInTheStateError", 2).empty(), false);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerFixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AcceptedApart" : "AcceptedOnItsThread");
                         });

}  // namespace

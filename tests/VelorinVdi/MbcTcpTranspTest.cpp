#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObNet/HostAddr.h"
#include "VelorinVdi/Common/WsPeerCheck.h"
#include "VelorinVdi/Support/MbcTranspContract.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace MediaBridgeControl;
using namespace std::chrono_literals;

constexpr auto c_limit = 10s;

// A plain loopback socket of the test: the peer of the transport.
class RawSocket {
public:
    RawSocket() : RawSocket(::socket(AF_INET, SOCK_STREAM, 0)) {}
    // Reads wait at most c_limit.
    explicit RawSocket(int fd) : m_fd(fd) {
        timeval tv{static_cast<time_t>(std::chrono::seconds(c_limit).count()), 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawSocket() { Close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool Connect(int port) {
        const sockaddr_in addr = Loopback(port);
        return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Bound to an ephemeral loopback port; listening when asked.
    int Bind(bool listen) {
        sockaddr_in addr = Loopback(0);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        if (listen) {
            EXPECT_EQ(::listen(m_fd, 4), 0);
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }
    bool Listen() { return ::listen(m_fd, 4) == 0; }
    // Whether a connection waits to be accepted within ms.
    bool Pending(int ms) {
        pollfd fd{m_fd, POLLIN, 0};
        return ::poll(&fd, 1, ms) == 1;
    }
    std::unique_ptr<RawSocket> Accept() { return std::make_unique<RawSocket>(::accept(m_fd, nullptr, nullptr)); }
    void Send(const std::string& bytes) { ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Exactly count bytes, or what came before the end or the time-out.
    std::string Receive(std::size_t count) {
        std::string text;
        char buffer[256];
        while (text.size() < count) {
            const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - text.size()), 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    // True when the peer closed (end of stream) within the limit.
    bool ClosedByPeer() {
        char c;
        return ::recv(m_fd, &c, 1, 0) == 0;
    }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    int m_fd;
};

// The transport's user: every event as one line, in order ("state Connected <text>", "data <bytes>").
class Events : public IMbcTranspEvents {
public:
    void OnStateChanged() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const TranspStateInfo info = m_transp->GetTranspInfo();
        m_lines.push_back("state " + info.m_state.ToString() + " " + std::string(info.m_text.begin(), info.m_text.end()));
        m_cond.notify_all();
    }
    void OnRecvData(const Utils::ByteArray& data) override {
        IMbcTransp* holdIt = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(reinterpret_cast<const char*>(data.Data()), data.Size());
            m_lines.push_back("data " + std::string(reinterpret_cast<const char*>(data.Data()), data.Size()));
            m_cond.notify_all();
            if (m_holdOnData) holdIt = m_transp;
        }
        if (holdIt != nullptr) holdIt->HoldReceive(true);
    }
    // From now on each delivery holds receiving again, as a user whose own queue is full.
    void HoldOnData() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdOnData = true;
    }
    void Attach(IMbcTransp* transp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transp = transp;
    }
    // Waits until a line starting with prefix has come after the first `from` lines; its index.
    std::size_t WaitFor(const std::string& prefix, std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::size_t found = std::string::npos;
        m_cond.wait_for(lock, c_limit, [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].rfind(prefix, 0) == 0) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        EXPECT_NE(found, std::string::npos) << "no \"" << prefix << "\" in " << ::testing::PrintToString(m_lines);
        return found;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Every received byte so far, in order, once at least count have come (or at the limit).
    std::string WaitForBytes(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, c_limit, [&] { return m_received.size() >= count; });
        return m_received;
    }
    std::size_t BytesReceived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    IMbcTransp* m_transp = nullptr;
    std::vector<std::string> m_lines;
    std::string m_received;  // every data event's bytes
    bool m_holdOnData = false;
};

// A transport on a message thread of its own, under a captured log root.
class Harness {
public:
    Harness() {
        m_log.R().SetLevel(ObLogV2::LevelToMask(8), true);
        m_log.m_formatter->m_onFormat = [this](const ObLogV2::LogRecord& record) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            const std::wstring& text = record.Text();
            m_logLines.emplace_back(text.begin(), text.end());
        };
    }
    ~Harness() {
        On([this] {
            m_transp.reset();
            m_events.Attach(nullptr);
        });
    }
    // The server on an ephemeral port; its port.
    int MakeServer(int port = 0, TcpPeerCheck check = {}, const TcpLinkOptions& options = {}) {
        ObNet::HostAddr addr;
        On([&] {
            m_transp = CreateTcpSrvTransp(m_log.R(), port, m_events, &addr, "127.0.0.1", check, options);
            m_events.Attach(m_transp.get());
        });
        return addr.port;
    }
    void MakeClient(int port, const TcpLinkOptions& options = {}) {
        On([&] {
            m_transp = CreateTcpTransp(m_log.R(), ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, port), m_events, options);
            m_events.Attach(m_transp.get());
        });
    }
    // A loopback client of the server at port, once the transport reports it connected.
    std::unique_ptr<RawSocket> ConnectClient(int port) {
        auto client = std::make_unique<RawSocket>();
        EXPECT_TRUE(client->Connect(port));
        m_events.WaitFor("state Connected");
        return client;
    }
    // The peer of a server transport (server) or of a client one, which connects to
    // listener, once the transport reports it connected.
    std::unique_ptr<RawSocket> ConnectedPeer(bool server, RawSocket& listener) {
        std::unique_ptr<RawSocket> peer;
        if (server) {
            peer = std::make_unique<RawSocket>();
            EXPECT_TRUE(peer->Connect(MakeServer()));
        } else {
            MakeClient(listener.Bind(true));
            peer = listener.Accept();
        }
        m_events.WaitFor("state Connected");
        return peer;
    }
    void On(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }
    void Post(const std::function<void()>& fn) { iCore::MsgThreadFn(*m_thread, fn); }
    IMbcTransp& Transp() { return *m_transp; }
    Events& Ev() { return m_events; }
    bool Logged(const std::string& text) { return LoggedTimes(text) > 0; }
    // Waits (bounded) until text has been logged at least times times; whether it was.
    bool WaitLogged(const std::string& text, int times, std::chrono::milliseconds limit = c_limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (LoggedTimes(text) < times && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls the log, bounded
        }
        return LoggedTimes(text) >= times;
    }
    int LoggedTimes(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        int times = 0;
        for (const std::string& line : m_logLines) times += line.find(text) != std::string::npos ? 1 : 0;
        return times;
    }

private:
    std::mutex m_logMutex;
    std::vector<std::string> m_logLines;  // written up to the root's own end
    LogTesting::CapturedRoot m_log;
    Events m_events;
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "MbcTcpTest"),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
    std::unique_ptr<IMbcTransp> m_transp;
};

// The contract: a client to a port nobody listens on, a server on a port already taken.
// The test's sockets stay open until the program ends, so nobody else takes their ports.
RawSocket& KeptSocket() {
    static std::vector<std::unique_ptr<RawSocket>> kept;
    kept.push_back(std::make_unique<RawSocket>());
    return *kept.back();
}
MbcContract::Factory ClientToClosedPort() {
    return [](ObLogV2::Log& log, IMbcTranspEvents& events) {
        const int port = KeptSocket().Bind(false);  // bound, not listening: connecting is refused
        return CreateTcpTransp(log, ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, port), events);
    };
}
MbcContract::Factory ServerOnTakenPort() {
    return [](ObLogV2::Log& log, IMbcTranspEvents& events) {
        return CreateTcpSrvTransp(log, KeptSocket().Bind(true), events, nullptr);
    };
}
MbcContract::Factory ServerWithoutClient() {
    return [](ObLogV2::Log& log, IMbcTranspEvents& events) { return CreateTcpSrvTransp(log, 0, events, nullptr); };
}

using MbcContract::MbcTranspContract;
INSTANTIATE_TEST_SUITE_P(Tcp, MbcTranspContract,
                         testing::Values(MbcContract::Case{"TcpClient", ClientToClosedPort(), ClientToClosedPort()},
                                         MbcContract::Case{"TcpServer", ServerOnTakenPort(),
                                                           ServerWithoutClient()}),
                         MbcContract::CaseName);

TEST(MbcTcpTransp, ServerThatCannotListenSaysSo) {
    RawSocket taken;
    const int port = taken.Bind(true);
    Harness h;
    h.MakeServer(port);
    h.Ev().WaitFor("state FatalError Can't listen");
    EXPECT_TRUE(h.Logged("Fatal error: Can't listen"));
}

TEST(MbcTcpTransp, SecondClientIsClosedAndTheFirstGoesOn) {
    Harness h;
    const int port = h.MakeServer();
    const std::unique_ptr<RawSocket> first = h.ConnectClient(port);
    RawSocket second;
    ASSERT_TRUE(second.Connect(port));
    EXPECT_TRUE(second.ClosedByPeer());
    first->Send("still here");
    h.Ev().WaitFor("data still here");
    h.On([&] { h.Transp().SendData(Utils::ByteArray(std::string("back"))); });
    EXPECT_EQ(first->Receive(4), "back");
    EXPECT_EQ(h.Ev().Lines(), (std::vector<std::string>{"state Connected ", "data still here"}));
}

TEST(MbcTcpTransp, RefusedPeerIsClosedAndChangesNothing) {
    std::atomic<bool> refuse{true};
    Harness h;
    const int port = h.MakeServer(0, [&](const ObNet::HostAddr&, const ObNet::HostAddr&) { return !refuse.load(); });
    RawSocket refused;
    ASSERT_TRUE(refused.Connect(port));
    EXPECT_TRUE(refused.ClosedByPeer());
    EXPECT_TRUE(h.Logged("refused"));
    refuse = false;
    const std::unique_ptr<RawSocket> served = h.ConnectClient(port);
    EXPECT_EQ(h.Ev().Lines(), std::vector<std::string>{"state Connected "});
}

// The peer check reads processes: it runs on a thread of its own, so the server's thread
// goes on meanwhile, and what the peer sent while it was checked is delivered once it passed.
TEST(MbcTcpTransp, APeerCheckInFlightHoldsUpNeitherTheServersThreadNorWhatThePeerSent) {
    std::promise<void> started;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> checks{0};
    Harness h;
    const int port = h.MakeServer(0, [&started, &checks, released](const ObNet::HostAddr&, const ObNet::HostAddr&) {
        if (checks++ == 0) started.set_value();
        return released.wait_for(c_limit) == std::future_status::ready;
    });
    RawSocket client;
    ASSERT_TRUE(client.Connect(port));
    client.Send("sent at once");
    ASSERT_EQ(started.get_future().wait_for(c_limit), std::future_status::ready);
    const auto since = std::chrono::steady_clock::now();
    h.On([] {});
    EXPECT_LT(std::chrono::steady_clock::now() - since, c_limit / 2) << "the server's thread waited for the check";
    EXPECT_TRUE(h.Ev().Lines().empty());
    release.set_value();
    h.Ev().WaitFor("data sent at once");
    EXPECT_EQ(h.Ev().Lines(), (std::vector<std::string>{"state Connected ", "data sent at once"}));
    EXPECT_EQ(checks.load(), 1);
}

// Our own process on loopback passes the owner check; a loopback tuple that no connection
// holds has no owner and does not; other peers only reach a server bound wider on purpose.
TEST(MbcTcpTransp, LoopbackPeersMustBeOfOurUser) {
    Harness h;
    const int port = h.MakeServer(0, VelorinVdi::Common::TcpPeerAllowed);
    const std::unique_ptr<RawSocket> own = h.ConnectClient(port);
    using ObNet::HostAddr;
    EXPECT_FALSE(VelorinVdi::Common::TcpPeerAllowed(HostAddr(HostAddr::LoopbackV4, port), HostAddr(HostAddr::LoopbackV4, 1)));
    EXPECT_TRUE(VelorinVdi::Common::TcpPeerAllowed(HostAddr("10.1.2.3", port), HostAddr("10.1.2.4", 40000)));
}

TEST(MbcTcpTransp, OnlyTheExactCommandDisconnects) {
    Harness h;
    const int port = h.MakeServer();
    const std::unique_ptr<RawSocket> client = h.ConnectClient(port);
    const std::string command = "TcpTranspCmd Disc";
    ASSERT_EQ(command.size(), 17u);
    client->Send(command + "!");
    h.Ev().WaitFor("data TcpTranspCmd Disc!");
    client->Send(command);
    // The server drops the ended connection and reports its own state: waiting.
    const std::size_t at = h.Ev().WaitFor("state Disconnected", 2);
    EXPECT_TRUE(h.Logged("On TcpTranspCmd disconnect. Reset socket.."));
    EXPECT_EQ(h.Ev().Lines().size(), 3u) << "the command is no data";
    // The server takes the next client.
    RawSocket next;
    ASSERT_TRUE(next.Connect(port));
    h.Ev().WaitFor("state Connected", at + 1);
}

TEST(MbcTcpTransp, RestartIsNotSupportedAndTheCommandIsSent) {
    Harness h;
    const int port = h.MakeServer();
    const std::unique_ptr<RawSocket> client = h.ConnectClient(port);
    h.On([&] { h.Transp().Disconnect(true); });
    EXPECT_TRUE(h.Logged("Restart isn`t supported"));
    EXPECT_EQ(client->Receive(17), "TcpTranspCmd Disc");
}

TEST(MbcTcpTransp, DataJustBeforeACloseIsDelivered) {
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "client");
        Harness h;
        RawSocket listener;
        const std::unique_ptr<RawSocket> peer = h.ConnectedPeer(server, listener);
        peer->Send("last words");
        peer->Close();
        const std::size_t end = h.Ev().WaitFor(server ? "state Disconnected" : "state FatalError sock error: ");
        const std::vector<std::string> lines = h.Ev().Lines();
        ASSERT_GE(end, 2u);
        EXPECT_EQ(lines[end - 1], "data last words");
    }
}

// Reads that were on their way when the user held receiving wait in the transport; when the
// link ends they reach the user before the end, all of them, though the user holds again at
// each (its own queue is full): nothing follows them, and what stayed held would be lost.
TEST(MbcTcpTransp, HeldReadsReachTheUserAtTheEndThoughItHoldsAgain) {
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "client");
        Harness h;
        RawSocket listener;
        const std::unique_ptr<RawSocket> peer = h.ConnectedPeer(server, listener);
        h.Ev().HoldOnData();
        // The transport's thread, which does its reads, waits while the peer sends three
        // reads' worth and leaves: they then come as three reads queued one after the other,
        // and the end behind them.
        std::promise<void> go;
        std::shared_future<void> goSignal = go.get_future().share();
        h.Post([goSignal] { goSignal.wait(); });
        std::string sent;
        for (const char c : {'a', 'b', 'c'}) sent += std::string(4096, c);
        peer->Send(sent);
        peer->Close();
        go.set_value();
        const std::size_t end = h.Ev().WaitFor(server ? "state Disconnected" : "state FatalError sock error: ");
        std::string delivered;
        const std::vector<std::string> lines = h.Ev().Lines();
        for (std::size_t i = 0; i < end; ++i) {
            if (lines[i].rfind("data ", 0) == 0) delivered += lines[i].substr(5);
        }
        EXPECT_EQ(delivered.size(), sent.size());
        EXPECT_TRUE(delivered == sent);
    }
}

// The socket ends on the network thread and the transport hears of it through its queue:
// a send in between (a probe that queues itself again and again is always there) is dropped
// like one after the end, and the end is reported as usual.
TEST(MbcTcpTransp, ASendBetweenTheSocketsEndAndItsReportIsDropped) {
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "client");
        Harness h;
        RawSocket listener;
        const std::unique_ptr<RawSocket> peer = h.ConnectedPeer(server, listener);
        std::promise<void> ended;
        std::function<void()> probe = [&] {
            if (h.Transp().GetTranspInfo().m_state != TranspState::Connected) return ended.set_value();
            h.Transp().SendData(Utils::ByteArray(std::string("x")));
            h.Post(probe);
        };
        h.Post(probe);
        peer->Close();
        ASSERT_EQ(ended.get_future().wait_for(c_limit), std::future_status::ready);
        h.Ev().WaitFor(server ? "state Disconnected" : "state FatalError sock error: ");
    }
}

TEST(MbcTcpTransp, ClientCarriesBytesBothWays) {
    Harness h;
    RawSocket listener;
    h.MakeClient(listener.Bind(true));
    const std::unique_ptr<RawSocket> peer = listener.Accept();
    h.Ev().WaitFor("state Connected");
    h.On([&] { h.Transp().SendData(Utils::ByteArray(std::string("to server"))); });
    EXPECT_EQ(peer->Receive(9), "to server");
    peer->Send("to client");
    h.Ev().WaitFor("data to client");
}

// A client asked to reconnect comes back after refused attempts (no change of state) and
// after a lost connection (reported as Disconnected with its reason); one that was told to
// disconnect ends as FatalError and stays down.
TEST(MbcTcpTransp, AReconnectingClientComesBackAfterEachLoss) {
    Harness h;
    RawSocket listener;
    const int port = listener.Bind(false);  // bound, not listening yet: attempts are refused
    TcpLinkOptions options;
    options.m_reconnect = true;
    h.MakeClient(port, options);
    // Refused attempts go on, and tell the user nothing: the state stays Disconnected.
    const auto deadline = std::chrono::steady_clock::now() + c_limit;
    while (h.LoggedTimes("connecting again in") < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);  // polls the log, bounded
    }
    ASSERT_TRUE(listener.Listen());
    std::unique_ptr<RawSocket> peer = listener.Accept();
    std::size_t at = h.Ev().WaitFor("state Connected");
    EXPECT_EQ(at, 0u) << "a refused attempt was told";
    EXPECT_GE(h.LoggedTimes("connecting again in"), 2);
    peer->Close();
    at = h.Ev().WaitFor("state Disconnected sock error: ", at + 1);
    peer = listener.Accept();
    at = h.Ev().WaitFor("state Connected", at + 1);
    h.On([&] { h.Transp().SendData(Utils::ByteArray(std::string("again"))); });
    EXPECT_EQ(peer->Receive(5), "again");
    for (const std::string& line : h.Ev().Lines()) EXPECT_EQ(line.rfind("state FatalError", 0), std::string::npos);
    h.On([&] { h.Transp().Disconnect(false); });
    EXPECT_EQ(peer->Receive(17), "TcpTranspCmd Disc");
    peer->Close();
    h.Ev().WaitFor("state FatalError sock error: ", at + 1);  // down for good
    // A reconnect would follow within the first delay; a second is far more.
    EXPECT_FALSE(listener.Pending(1000)) << "connected again after a disconnect asked for";
}

// A far side that sends far more than the sockets hold to a side whose user holds receiving
// for several times the stall limit: that side's user gets nothing while it holds, yet the
// link is read a little each time it was held for the limit less a fifth, so that the far
// side, which cuts a peer that takes nothing for the limit, keeps the connection; released,
// the user gets every byte, in order.
TEST(MbcTcpTransp, AHeldUserGetsNothingWhileItsLinkIsReadInStepsForThePeer) {
    TcpLinkOptions options;
    options.m_stallLimit = 2s;  // a step every 1.6 s
    Harness far;
    Harness near;
    near.MakeClient(far.MakeServer(0, {}, options), options);
    far.Ev().WaitFor("state Connected");
    near.Ev().WaitFor("state Connected");
    near.On([&] { near.Transp().HoldReceive(true); });
    std::string sent(24 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    far.On([&] {
        constexpr std::size_t piece = 64 * 1024;
        for (std::size_t at = 0; at < sent.size(); at += piece) {
            far.Transp().SendData(Utils::ByteArray(sent.substr(at, piece)));
        }
    });
    // Three steps: the far side's check has looked at the connection twice by then.
    EXPECT_TRUE(near.WaitLogged("receiving was held for 1600 ms", 3, 4 * options.m_stallLimit + c_limit))
        << "fewer than three read steps";
    EXPECT_EQ(near.Ev().BytesReceived(), 0u) << "the user got bytes while it held";
    EXPECT_FALSE(far.Logged("has read nothing for")) << "the far side took the held side for stalled";
    EXPECT_EQ(far.Ev().Lines(), std::vector<std::string>{"state Connected "}) << "the far side's connection ended";
    near.On([&] { near.Transp().HoldReceive(false); });
    const std::string received = near.Ev().WaitForBytes(sent.size());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes came out of order";
    EXPECT_FALSE(far.Logged("has read nothing for"));
}

// A hold the user keeps outlasts the connection: a reconnecting client's next connection is
// held as well (read in steps, as the first), until the user releases it.
TEST(MbcTcpTransp, AHoldHoldsTheNextConnectionToo) {
    Harness h;
    RawSocket listener;
    TcpLinkOptions options;
    options.m_reconnect = true;
    options.m_stallLimit = 400ms;  // a step every 320 ms
    h.MakeClient(listener.Bind(true), options);
    std::unique_ptr<RawSocket> peer = listener.Accept();
    std::size_t at = h.Ev().WaitFor("state Connected");
    h.On([&] { h.Transp().HoldReceive(true); });
    peer->Close();
    at = h.Ev().WaitFor("state Disconnected sock error: ", at + 1);
    peer = listener.Accept();
    at = h.Ev().WaitFor("state Connected", at + 1);
    peer->Send("on the next connection");
    // The step reads what waits, and keeps it: the user still holds.
    EXPECT_TRUE(h.WaitLogged("receiving was held for 320 ms", 1)) << "no read step on the next connection";
    EXPECT_EQ(h.Ev().BytesReceived(), 0u) << "the next connection was not held";
    h.On([&] { h.Transp().HoldReceive(false); });
    h.Ev().WaitFor("data on the next connection", at + 1);
}

}  // namespace

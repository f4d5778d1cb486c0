/*
 * Runs a TCP echo server, and a transport that starts one after a delay, against plain blocking
 * loopback sockets. The servers are created, queried and destroyed on a message thread through
 * OnThread::Run, while the Peer clients block on the test's own thread, so the server can answer
 * meanwhile. Port 0 lets the system choose a free port, which each test reads back from Address()
 * before it connects. Log lines are captured and polled, since the server reacts to its sockets in
 * its own time.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AppVdi/Extras/TcpEchoServer.h"
#include "AppVdi/Extras/WsTranspTcpTest.h"
#include "ObLogV2/LogCapture.h"
#include "Support/Latch.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace AppVdi::Extras;

// A plain loopback client of the test; reads wait at most 10 s.
class Peer {
public:
    Peer() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() { Close(); }
    // A copy would own the same descriptor and close it a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Connect(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    // ASSERT_EQ leaves only this function on failure; the calling test goes on.
    void Send(const std::string& text) { ASSERT_EQ(::send(m_fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size())); }
    // TCP keeps the order of bytes but not the bounds of sends, so this collects until size bytes
    // are in. It never takes more than asked, and returns a shorter text when the peer closes, an
    // error comes or the 10 s pass, which the caller's comparison then shows.
    std::string Read(std::size_t size) {
        std::string out;
        while (out.size() < size) {
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, std::min(sizeof buf, size - out.size()), 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        // Marks the descriptor as gone, so the destructor after an explicit Close does nothing.
        m_fd = -1;
    }

private:
    int m_fd;
};

// Objects of the test on a message thread of their own.
class OnThread {
public:
    OnThread()
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "Echo"),
                   [this](iCore::MsgThread& t) { m_thread = &t; }) {}
    template <class F>
    void Run(F fn) {
        // The callers' lambdas capture locals by reference and their results are read right after,
        // so this must not return before fn has run.
        iCore::MsgThreadFnBlocked(*m_thread, fn);
    }
    std::vector<std::string> Lines(const std::string& tag) {
        std::vector<std::string> out;
        // Reads the capture on the message thread, in turn with what the server logs there.
        Run([&] { out = m_captured.Lines(tag); });
        return out;
    }
    // Looks for text anywhere in a line, so a fixed beginning such as "Socket error: " matches
    // whatever follows it.
    bool Logged(const std::string& tag, const std::string& text) {
        return Testing::Eventually([&] {
            const auto lines = Lines(tag);
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    ObLogV2::Log& Log() { return m_captured.R(); }

private:
    LogTesting::CapturedRoot m_captured;
    iCore::MsgThread* m_thread = nullptr;
    // Declared last: its start function writes m_thread, which must be initialised by then, and it
    // is destroyed first, while the log that the thread's objects use still exists.
    iCore::ThreadRunnerFunc m_runner;
};

TEST(TcpEcho, TwoClientsAtOnceEachGetTheirOwnBytesBackAndClosedOnesLeaveTheList) {
    OnThread t;
    std::unique_ptr<TcpEchoServer> server;
    int port = 0;
    t.Run([&] {
        server = std::make_unique<TcpEchoServer>(t.Log(), 0);
        ASSERT_TRUE(server->Address());
        EXPECT_EQ(server->Address()->address.host, "127.0.0.1");
        port = server->Address()->port;
    });
    EXPECT_TRUE(t.Logged("Info", "Listening on 127.0.0.1:" + std::to_string(port)));
    Peer a;
    Peer b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    // Far larger than one 4096-byte read, so the echo comes back in many pieces while the other
    // client is served too.
    const std::string big(100000, 'b');
    a.Send("first from a");
    b.Send(big);
    a.Send(", second from a");
    // 12 bytes of the first send and 15 of the second, however they were split or joined on the
    // way.
    EXPECT_EQ(a.Read(27), "first from a, second from a");
    EXPECT_EQ(b.Read(big.size()), big);
    a.Close();
    EXPECT_TRUE(t.Logged("Info", "Socket error: "));
    std::size_t count = 0;
    // Polled, as the closed connection may leave the list later than its log line appears; the one
    // that remains is b.
    EXPECT_TRUE(Testing::Eventually([&] {
        t.Run([&] { count = server->ConnectionCount(); });
        return count == 1;
    }));
    b.Send("still here");
    EXPECT_EQ(b.Read(10), "still here");
    t.Run([&] { server.reset(); });
}

TEST(TcpEcho, ABusyPortIsLoggedAndLeavesTheServerIdle) {
    OnThread t;
    std::unique_ptr<TcpEchoServer> first;
    std::unique_ptr<TcpEchoServer> second;
    int port = 0;
    t.Run([&] {
        first = std::make_unique<TcpEchoServer>(t.Log(), 0);
        port = first->Address()->port;
        // Asks for the port that first still holds, so the listen fails; the constructor does not
        // throw but leaves Address() empty.
        second = std::make_unique<TcpEchoServer>(t.Log(), port);
        EXPECT_FALSE(second->Address());
    });
    EXPECT_TRUE(t.Logged("Error", "Can't listen on 127.0.0.1:" + std::to_string(port)));
    t.Run([&] {
        second.reset();
        first.reset();
    });
}

TEST(WsTranspTcpTest, StartsTheEchoServerAfterItsDelayAndCarriesNoWebSocketTraffic) {
    struct Case {
        int delayMs;
    };
    for (const Case c : {Case{0}, Case{300}}) {
        SCOPED_TRACE(c.delayMs);
        OnThread t;
        std::unique_ptr<WsTranspTcpTest> transp;
        bool startedAtOnce = true;
        t.Run([&] {
            transp = std::make_unique<WsTranspTcpTest>(t.Log(), c.delayMs, 0);
            transp->Send(L"ignored");
            // An empty subscription is expected, and the handler fails the test should an event
            // arrive after all.
            EXPECT_TRUE(transp->Subscribe([](VelorinVdi::Common::IWsTransp::Event) { ADD_FAILURE(); }).Empty());
            EXPECT_FALSE(transp->IsConnected());
        });
        // A separate call, so that a start with no delay has had its turn on the thread; with 300
        // ms the server must still be absent here.
        t.Run([&] { startedAtOnce = transp->Server() != nullptr; });
        EXPECT_EQ(startedAtOnce, c.delayMs == 0);
        // The line names the requested port, 0, not the one chosen. Waiting for it also keeps the
        // next step from using Server() while it is still null.
        ASSERT_TRUE(t.Logged("Info", "TCP echo server at 0 port"));
        int port = 0;
        t.Run([&] { port = transp->Server()->Address()->port; });
        Peer p;
        ASSERT_TRUE(p.Connect(port));
        p.Send("ping");
        EXPECT_EQ(p.Read(4), "ping");
        t.Run([&] { transp.reset(); });
    }
}

}  // namespace

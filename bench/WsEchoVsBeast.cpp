// WebSocket echo over loopback: round trips per second and p50/p99 round-trip latency for
// 1 KiB text messages, one message in flight. Ours: a WebSocketSrv that echoes, on a message
// thread, and a WebSocket client on another (and, for comparison, both on one thread).
// Theirs: a bare Beast echo server (asynchronous, on its own thread) and a synchronous Beast
// client.
//     WsEchoVsBeast [round trips per round]     (default 20000; five rounds a side)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "BeastEchoServer.h"
#include "BenchEnv.h"
#include "BenchLogs.h"
#include "ObWebSock/WebSocket.h"
#include "ObWebSock/WebSocketSrv.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Figures {
    double m_perSecond = 0;
    double m_p50Us = 0;
    double m_p99Us = 0;
};

Figures Summarise(std::vector<double> latenciesUs, Clock::duration total) {
    std::sort(latenciesUs.begin(), latenciesUs.end());
    Figures f;
    f.m_perSecond = static_cast<double>(latenciesUs.size()) / std::chrono::duration<double>(total).count();
    f.m_p50Us = latenciesUs[latenciesUs.size() / 2];
    f.m_p99Us = latenciesUs[latenciesUs.size() * 99 / 100];
    return f;
}

Figures MedianRound(std::vector<Figures> rounds) {
    std::sort(rounds.begin(), rounds.end(),
              [](const Figures& a, const Figures& b) { return a.m_perSecond < b.m_perSecond; });
    return rounds[rounds.size() / 2];
}

double MicrosSince(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

// Ours, the server's side: a WebSocketSrv that echoes on each connection it accepts and
// reports its port once it listens. Its thread destroys it when it stops.
class OurServer : public iCore::MsgObject, public ObWebSock::IWebSockSrvEvents, public ObWebSock::IWebSockEvents {
public:
    explicit OurServer(std::function<void(int)> onListen)
        : iCore::MsgObject(ThreadOwned), m_onListen(std::move(onListen)) {
        m_server = std::make_unique<ObWebSock::WebSocketSrv>(*this, ObWebSock::WebSockSrvOptions());
    }
    ~OurServer() override {
        m_accepted.reset();
        m_server.reset();
    }

private:
    void WsOnStartListen(ObWebSock::WebSocketSrv&, const ObNet::HostAddr& addr) override { m_onListen(addr.port); }
    void WsOnNewConnection(ObWebSock::WebSocketSrv&, ObWebSock::WebSockHandle& handle) override {
        m_accepted = std::make_unique<ObWebSock::WebSocket>(*this, handle);
    }
    void WsOnServerError(ObWebSock::WebSocketSrv&, const ObWebSock::WsError& error) override {
        m_onListen(0);  // a client of port 0 fails at once: nobody waits for ever
        Fail(error);
    }
    void WsOnConnected(ObWebSock::WebSocket&) override {}
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override { socket.Send(data); }
    void WsOnError(ObWebSock::WebSocket&, const ObWebSock::WsError&) override {}  // the client has gone
    void Fail(const ObWebSock::WsError& error) {
        std::fprintf(stderr, "ours failed: %ls\n", error.ToString().c_str());
        getMsgThread().Stop();
    }

    std::function<void(int)> m_onListen;
    std::unique_ptr<ObWebSock::WebSocketSrv> m_server;
    std::unique_ptr<ObWebSock::WebSocket> m_accepted;
};

// Ours, the client's side: sends the next message on each echo and stops its thread after
// the last one.
class OurClient : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    OurClient(int port, std::size_t count, Figures& result)
        : iCore::MsgObject(ThreadOwned), m_count(count), m_result(result), m_message(std::wstring(1024, L'x')) {
        m_latencies.reserve(count);
        m_client = std::make_unique<ObWebSock::WebSocket>(*this, ObWebSock::WebSockOptions(port));
    }

private:
    void WsOnConnected(ObWebSock::WebSocket&) override {
        m_start = Clock::now();
        SendNext();
    }
    void WsOnData(ObWebSock::WebSocket&, const ObWebSock::WsData&) override {
        m_latencies.push_back(MicrosSince(m_sent));
        if (m_latencies.size() < m_count) return SendNext();
        m_result = Summarise(m_latencies, Clock::now() - m_start);
        getMsgThread().Stop();
    }
    void WsOnError(ObWebSock::WebSocket&, const ObWebSock::WsError& error) override {
        std::fprintf(stderr, "ours failed: %ls\n", error.ToString().c_str());
        getMsgThread().Stop();
    }

    void SendNext() {
        m_sent = Clock::now();
        m_client->Send(m_message);
    }

    std::size_t m_count;
    Figures& m_result;
    ObWebSock::WsData m_message;
    std::vector<double> m_latencies;
    Clock::time_point m_start;
    Clock::time_point m_sent;
    std::unique_ptr<ObWebSock::WebSocket> m_client;
};

// Both ends on one message thread, which runs their socket I/O itself (one thread).
Figures RunOursOnOneThread(std::size_t count) {
    Figures result;
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WsBench");
    iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) {
        new OurServer([&](int port) { new OurClient(port, count, result); });
    });
    static_cast<void>(runner.JoinThread());
    return result;
}

// The server on a message thread of its own, the client on another: the shape of theirs.
Figures RunOursOnTwoThreads(std::size_t count) {
    std::promise<int> listening;
    iCore::ThreadRunnerFuncProfile serverProfile(iCore::RunnerDestructor::Stop, "WsBenchSrv");
    iCore::ThreadRunnerFunc server(serverProfile, [&](iCore::MsgThread&) {
        new OurServer([&](int port) { listening.set_value(port); });
    });
    const int port = listening.get_future().get();
    Figures result;
    iCore::ThreadRunnerFuncProfile clientProfile(iCore::RunnerDestructor::Wait, "WsBench");
    iCore::ThreadRunnerFunc client(clientProfile, [&](iCore::MsgThread&) { new OurClient(port, count, result); });
    static_cast<void>(client.JoinThread());
    return result;
}

Figures RunTheirs(std::size_t count) {
    const BenchBeast::EchoServer server;
    boost::asio::io_context clientContext;
    websocket::stream<tcp::socket> ws(clientContext);
    ws.next_layer().connect(server.Endpoint());
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    const std::string message(1024, 'x');
    std::vector<double> latencies;
    latencies.reserve(count);
    beast::flat_buffer buffer;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const Clock::time_point sent = Clock::now();
        ws.write(boost::asio::buffer(message));
        ws.read(buffer);
        buffer.consume(buffer.size());
        latencies.push_back(MicrosSince(sent));
    }
    const Figures figures = Summarise(latencies, Clock::now() - start);
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    std::size_t count = 20000;
    if (argc > 1) {
        count = BenchEnv::PositiveCount(argv[1], 8);
        if (count == 0) {
            std::fprintf(stderr, "usage: WsEchoVsBeast [round trips, 1..99999999]\n");
            return 2;
        }
    }
    // Alternating rounds, each side's median round reported: one round caught by a burst of
    // other load on the machine does not decide the comparison.
    constexpr int c_rounds = 5;
    std::vector<Figures> theirsRounds, oursRounds, oneThreadRounds;
    for (int round = 0; round < c_rounds; ++round) {
        theirsRounds.push_back(RunTheirs(count));
        oursRounds.push_back(RunOursOnTwoThreads(count));
        oneThreadRounds.push_back(RunOursOnOneThread(count));
    }
    const Figures theirs = MedianRound(theirsRounds);
    const Figures ours = MedianRound(oursRounds);
    const Figures oneThread = MedianRound(oneThreadRounds);
    std::printf("WebSocket echo, 1 KiB text, %zu round trips, one in flight, median of %d rounds\n", count,
                c_rounds);
    std::printf("%-26s %14s %12s %12s\n", "", "round trips/s", "p50 us", "p99 us");
    const auto row = [](const char* name, const Figures& f) {
        std::printf("%-26s %14.0f %12.1f %12.1f\n", name, f.m_perSecond, f.m_p50Us, f.m_p99Us);
    };
    row("ours (WebSocketSrv)", ours);
    row("ours, both ends on 1 thread", oneThread);
    row("theirs (bare Beast)", theirs);
    std::printf("ours/theirs throughput %.2f (target >= 0.8); ours p99 %.1f us (target < 1000); "
                "both ends on 1 thread/theirs %.2f\n",
                ours.m_perSecond / theirs.m_perSecond, ours.m_p99Us, oneThread.m_perSecond / theirs.m_perSecond);
    std::printf("shapes: ours   asynchronous client on a message thread, asynchronous server on another; each "
                "thread runs its sockets' I/O itself (2 threads); 1 message (1 KiB) in flight\n"
                "        ours, both ends on 1 thread: client and server on one message thread (1 thread; the "
                "scheduler gives it one share of a busy processor, theirs two)\n"
                "        theirs synchronous client on the measuring thread, asynchronous server on a thread of its "
                "own (2 threads); 1 message (1 KiB) in flight\n");
    BenchEnv::PrintMachine();
    return 0;
}

// WebSocket echo over loopback: round trips per second and p50/p99 round-trip latency for
// 1 KiB text messages, one message in flight. Ours: a WebSocketSrv with a WebSocket client,
// both owned by a message-thread object that echoes on the server side. Theirs: a bare
// Beast echo server (asynchronous, on its own thread) and a synchronous Beast client.
//     WsEchoVsBeast [round trips per round]     (default 20000; five rounds a side)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "BeastEchoServer.h"
#include "BenchEnv.h"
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

// Ours: both ends on one message thread, which also runs their socket I/O; the client sends
// the next message on each echo.
class OurEcho : public iCore::MsgObject, public ObWebSock::IWebSockSrvEvents, public ObWebSock::IWebSockEvents {
public:
    OurEcho(std::size_t count, Figures& result)
        : iCore::MsgObject(ThreadOwned), m_count(count), m_result(result), m_message(std::wstring(1024, L'x')) {
        m_latencies.reserve(count);
        m_server = std::make_unique<ObWebSock::WebSocketSrv>(*this, ObWebSock::WebSockSrvOptions());
    }
    ~OurEcho() override {
        m_client.reset();
        m_accepted.reset();
        m_server.reset();
    }

private:
    void WsOnStartListen(ObWebSock::WebSocketSrv&, const ObNet::HostAddr& addr) override {
        m_client = std::make_unique<ObWebSock::WebSocket>(*this, ObWebSock::WebSockOptions(addr.port));
    }
    void WsOnNewConnection(ObWebSock::WebSocketSrv&, ObWebSock::WebSockHandle& handle) override {
        m_accepted = std::make_unique<ObWebSock::WebSocket>(*this, handle);
    }
    void WsOnServerError(ObWebSock::WebSocketSrv&, const ObWebSock::WsError& error) override { Stop(error); }
    void WsOnConnected(ObWebSock::WebSocket& socket) override {
        if (&socket != m_client.get()) return;
        m_start = Clock::now();
        SendNext();
    }
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override {
        if (&socket == m_accepted.get()) return socket.Send(data);
        m_latencies.push_back(MicrosSince(m_sent));
        if (m_latencies.size() < m_count) return SendNext();
        m_result = Summarise(m_latencies, Clock::now() - m_start);
        getMsgThread().Stop();
    }
    void WsOnError(ObWebSock::WebSocket&, const ObWebSock::WsError& error) override { Stop(error); }

    void SendNext() {
        m_sent = Clock::now();
        m_client->Send(m_message);
    }
    void Stop(const ObWebSock::WsError& error) {
        std::fprintf(stderr, "ours failed: %ls\n", error.ToString().c_str());
        getMsgThread().Stop();
    }

    std::size_t m_count;
    Figures& m_result;
    ObWebSock::WsData m_message;
    std::vector<double> m_latencies;
    Clock::time_point m_start;
    Clock::time_point m_sent;
    std::unique_ptr<ObWebSock::WebSocketSrv> m_server;
    std::unique_ptr<ObWebSock::WebSocket> m_client;
    std::unique_ptr<ObWebSock::WebSocket> m_accepted;
};

Figures RunOurs(std::size_t count) {
    Figures result;
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WsBench");
    iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { new OurEcho(count, result); });
    static_cast<void>(runner.JoinThread());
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
    std::vector<Figures> theirsRounds, oursRounds;
    for (int round = 0; round < c_rounds; ++round) {
        theirsRounds.push_back(RunTheirs(count));
        oursRounds.push_back(RunOurs(count));
    }
    const Figures theirs = MedianRound(theirsRounds);
    const Figures ours = MedianRound(oursRounds);
    std::printf("WebSocket echo, 1 KiB text, %zu round trips, one in flight, median of %d rounds\n", count,
                c_rounds);
    std::printf("%-22s %14s %12s %12s\n", "", "round trips/s", "p50 us", "p99 us");
    std::printf("%-22s %14.0f %12.1f %12.1f\n", "ours (WebSocketSrv)", ours.m_perSecond, ours.m_p50Us, ours.m_p99Us);
    std::printf("%-22s %14.0f %12.1f %12.1f\n", "theirs (bare Beast)", theirs.m_perSecond, theirs.m_p50Us,
                theirs.m_p99Us);
    std::printf("ours/theirs throughput %.2f (target >= 0.8); ours p99 %.1f us (target < 1000)\n",
                ours.m_perSecond / theirs.m_perSecond, ours.m_p99Us);
    std::printf("shapes: ours   asynchronous client and server on one message thread, which runs their socket I/O "
                "itself (1 thread); 1 message (1 KiB) in flight\n"
                "        theirs synchronous client on the measuring thread, asynchronous server on a thread of its "
                "own (2 threads); 1 message (1 KiB) in flight\n");
    BenchEnv::PrintMachine();
    return 0;
}

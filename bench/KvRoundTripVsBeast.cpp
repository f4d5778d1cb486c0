// The key-value service over loopback: write+read round trips per second (a write of a
// 64-character value and a read of it, each waiting for its reply), one client, one request
// in flight. Ours: the service (KeyValueServer on a message thread of its own, the owner of
// the connection looked up once). Theirs: a bare Beast echo server answering the same
// frames, the transport's ceiling. Both served to the same synchronous Beast client. Ours
// runs twice: with the default log (a transaction record per request) and at warnings.
//     KvRoundTripVsBeast [round trips per round]     (default 5000; five rounds a side)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "AppVdi/WinService/KeyValueServer.h"
#include "BeastEchoServer.h"
#include "BenchEnv.h"
#include "BenchLogs.h"
#include "ObLogV2/ObLogRootV2.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using AppVdi::WinService::KeyValueServer;

const std::string c_write = R"({"command": "write", "key": "bench", "value": ")" + std::string(64, 'v') + "\"}";
const std::string c_read = R"({"command": "read", "key": "bench"})";

// Round trips per second through a server at port; empty when a reply is not what the
// service answers (ours must say "OK").
double ClientRounds(unsigned short port, std::size_t count, bool checkReplies) {
    boost::asio::io_context context;
    websocket::stream<tcp::socket> ws(context);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    beast::flat_buffer buffer;
    const auto exchange = [&](const std::string& frame) {
        ws.write(boost::asio::buffer(frame));
        ws.read(buffer);
        const bool ok = !checkReplies || beast::buffers_to_string(buffer.data()).find("\"OK\"") != std::string::npos;
        buffer.consume(buffer.size());
        return ok;
    };
    if (!exchange(c_write)) return 0;  // the first write also waits out the owner lookup
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        if (!exchange(c_write) || !exchange(c_read)) return 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
    return static_cast<double>(count) / seconds;
}

class ServiceHost : public iCore::MsgObject {
public:
    explicit ServiceHost(std::promise<int>& port) : iCore::MsgObject(ThreadOwned), m_port(port) {
        m_server = std::make_unique<KeyValueServer>(KeyValueServer::Options{
            ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0), false, nullptr, nullptr, false, nullptr});
        // The listener tells its port through its log only: asked until it has one.
        RunDelayed(
            [this] {
                if (!m_told && m_server->ListenPort() >= 0) {
                    m_told = true;
                    m_port.set_value(m_server->ListenPort());
                }
            },
            5, true);
    }
    ~ServiceHost() override { m_server.reset(); }

private:
    std::promise<int>& m_port;
    bool m_told = false;
    std::unique_ptr<KeyValueServer> m_server;
};

double RunOurs(std::size_t count) {
    std::promise<int> port;
    std::future<int> listening = port.get_future();
    ServiceHost* host = nullptr;
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "KvBench");
    iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { host = new ServiceHost(port); });
    const bool up = listening.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const double rate = up ? ClientRounds(static_cast<unsigned short>(listening.get()), count, true) : 0;
    host->PostLambda([host] { host->getMsgThread().Stop(); });
    static_cast<void>(runner.JoinThread());
    return rate;
}

double RunTheirs(std::size_t count) {
    const BenchBeast::EchoServer server;
    return ClientRounds(server.Endpoint().port(), count, false);
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    std::size_t count = 5000;
    if (argc > 1) {
        count = BenchEnv::PositiveCount(argv[1], 8);
        if (count == 0) {
            std::fprintf(stderr, "usage: KvRoundTripVsBeast [round trips, 1..99999999]\n");
            return 2;
        }
    }
    // Alternating rounds, each side's median reported: a burst of other load on the machine
    // in one round does not decide the comparison.
    constexpr int c_rounds = 5;
    std::vector<double> ours, oursQuiet, theirs;
    for (int round = 0; round < c_rounds; ++round) {
        theirs.push_back(RunTheirs(count));
        ours.push_back(RunOurs(count));
        // The same with the log at warnings: no transaction record per request.
        const std::optional<std::string> levels = ObLog::Instance().SetLogLevels("R = 2");
        oursQuiet.push_back(RunOurs(count));
        if (levels) static_cast<void>(ObLog::Instance().SetLogLevels(*levels));
    }
    const double o = BenchEnv::Median(ours), q = BenchEnv::Median(oursQuiet), t = BenchEnv::Median(theirs);
    std::printf(
        "key-value write+read round trips over loopback, %zu per round, one request in flight, median of %d "
        "rounds\n",
        count, c_rounds);
    std::printf("%-34s %14s\n", "", "round trips/s");
    std::printf("%-34s %14.0f\n", "ours (KeyValueServer)", o);
    std::printf("%-34s %14.0f\n", "ours, log at warnings", q);
    std::printf("%-34s %14.0f\n", "theirs (bare Beast echo, same frames)", t);
    std::printf("ours/theirs %.2f (target >= 0.5); log at warnings %.2f\n", t > 0 ? o / t : 0.0, t > 0 ? q / t : 0.0);
    std::printf(
        "shapes: both answered a synchronous Beast client on the measuring thread; ours: the service on a "
        "message thread that runs its socket I/O itself; theirs: an asynchronous Beast server on a "
        "thread of its own\n");
    BenchEnv::PrintMachine();
    return o > 0 && t > 0 ? 0 : 1;
}

// "send" from the desktop application on one side to "recv" at the application on the
// other side, over loopback, 1 KiB of data each, default settings: messages per second
// (at most 32 in flight) and p50/p99 latency (one message in flight). Ours: two hubs, the
// virtual-desktop side and the endpoint side, each with its WebSocket server, joined by
// the media-bridge link over TCP, each on a message thread of its own. Theirs: a bare relay
// of the same frames through two Beast WebSocket hops and one TCP hop (length-prefixed),
// written here. Every socket on both sides sets TCP_NODELAY, as ours do (a relay left to
// Nagle's algorithm stalls each small write for the peer's delayed acknowledgement, and a
// ratio against it would measure that wait). The applications are synchronous Beast clients.
//     HubRelayVsBeast [messages per round]     (default 5000; three rounds a side)

#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/make_shared.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "BenchEnv.h"
#include "BenchLogs.h"
#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObNet/HostAddr.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/Manager.h"
#include "VelorinVdi/Common/PortSet.h"
#include "VelorinVdi/Common/WsPeerCheck.h"
#include "VelorinVdi/Common/WsTranspSrv.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace VelorinVdi::Common;

constexpr std::size_t c_latencyCount = 2000;
// Messages in flight at most: the WebSocket layer refuses a 65th message waiting to be
// written to a peer, so an application that sends must not run further ahead of the one
// that reads.
constexpr std::size_t c_window = 32;
constexpr auto c_waitLimit = std::chrono::seconds(30);

struct Figures {
    double m_perSecond = 0;
    double m_p50Us = 0;
    double m_p99Us = 0;
    // Ours: the processor time each hub's thread spent per message while counting back to
    // back (a steadier figure than the rate, which moves with the machine).
    double m_srvCpuUs = 0;
    double m_cliCpuUs = 0;
};

// The processor time a thread has used so far, from the thread itself or any other.
class ThreadCpuClock {
public:
    ThreadCpuClock() { m_valid = ::pthread_getcpuclockid(::pthread_self(), &m_clock) == 0; }
    double Us() const {
        timespec now{};
        if (!m_valid || ::clock_gettime(m_clock, &now) != 0) return 0;
        return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    }

private:
    clockid_t m_clock{};
    bool m_valid = false;
};

using WsClient = websocket::stream<tcp::socket>;

std::unique_ptr<WsClient> Connect(boost::asio::io_context& context, int port) {
    auto ws = std::make_unique<WsClient>(context);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws->next_layer().set_option(tcp::no_delay(true));
    ws->handshake("127.0.0.1", "/");
    ws->text(true);
    return ws;
}

std::string Frame(std::size_t id) {
    return R"({"ver":"1.1","type":"send","id":)" + std::to_string(id) + R"(,"data":")" + std::string(1024, 'x') + "\"}";
}

// Reads until a frame that carries a payload (the applications' other messages are short).
void ReadPayload(WsClient& ws, beast::flat_buffer& buffer) {
    for (;;) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        if (buffer.size() > 1024) return;
    }
}

// From a to b: one message in flight for the latencies, then count back to back; the hub
// threads' processor time (when given) is taken over the count.
Figures Measure(WsClient& a, WsClient& b, std::size_t count, const ThreadCpuClock* srv = nullptr,
                const ThreadCpuClock* cli = nullptr) {
    beast::flat_buffer buffer;
    std::vector<double> latenciesUs;
    latenciesUs.reserve(c_latencyCount);
    for (std::size_t id = 0; id < c_latencyCount; ++id) {
        const std::string frame = Frame(id);
        const Clock::time_point start = Clock::now();
        a.write(boost::asio::buffer(frame));
        ReadPayload(b, buffer);
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::vector<std::string> frames;
    frames.reserve(count);
    for (std::size_t id = 0; id < count; ++id) frames.push_back(Frame(id));
    std::atomic<std::size_t> received{0};
    const double srvStartUs = srv != nullptr ? srv->Us() : 0;
    const double cliStartUs = cli != nullptr ? cli->Us() : 0;
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t seen = received.load(); i >= seen + c_window; seen = received.load()) received.wait(seen);
            a.write(boost::asio::buffer(frames[i]));
        }
    });
    for (std::size_t i = 0; i < count; ++i) {
        ReadPayload(b, buffer);
        received.fetch_add(1);
        received.notify_one();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figures figures{static_cast<double>(count) / seconds, 0, 0};
    if (srv != nullptr) figures.m_srvCpuUs = (srv->Us() - srvStartUs) / static_cast<double>(count);
    if (cli != nullptr) figures.m_cliCpuUs = (cli->Us() - cliStartUs) / static_cast<double>(count);
    writer.join();
    std::sort(latenciesUs.begin(), latenciesUs.end());
    figures.m_p50Us = latenciesUs[latenciesUs.size() / 2];
    figures.m_p99Us = latenciesUs[latenciesUs.size() * 99 / 100];
    return figures;
}

// Reads the application's messages until the hub says both applications and the link are up.
void WaitLinked(WsClient& ws) {
    beast::flat_buffer buffer;
    for (;;) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        const boost::json::value value = boost::json::parse(beast::buffers_to_string(buffer.data()));
        const boost::json::object& obj = value.as_object();
        if (obj.at("type").as_string() == "transport_state" && obj.at("connected").as_bool() &&
            obj.at("remote_connected").as_bool())
            return;
    }
}

// One side of ours: the WebSocket server and the hub over the TCP link, on one thread.
class OurSide : public iCore::MsgObject {
public:
    OurSide(bool isServer, int tcpPort, std::promise<int>& wsPort, int* listenPort)
        : iCore::MsgObject(NotOwned), m_tcpPort(tcpPort), m_listenPort(listenPort) {
        m_ws = std::make_unique<WsTranspSrv>(ObLog::Root(), PortSet{{0}});
        m_sub = m_ws->Subscribe([&wsPort](IWsTransp::Event ev) {
            if (const auto* s = boost::get<IWsTransp::EvStartListening>(&ev)) wsPort.set_value(s->addr.port);
        });
        m_hub = std::make_unique<Manager>(ManagerEnv{
            isServer,
            ObLog::Root(),
            m_ws.get(),
            [this](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) { return MakeTransp(log, events); },
            {},
            {},
            std::nullopt});
    }
    ~OurSide() override {
        m_hub.reset();
        m_sub = {};
        m_ws.reset();
    }

private:
    TranspResult MakeTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
        TranspResult result;
        if (m_listenPort == nullptr) {
            result.m_transp.reset(
                MediaBridgeControl::CreateTcpTransp(log, ObNet::HostAddr("127.0.0.1", m_tcpPort), events).release());
            return result;
        }
        ObNet::HostAddr listening;
        result.m_transp.reset(
            MediaBridgeControl::CreateTcpSrvTransp(log, 0, events, &listening, "127.0.0.1", TcpPeerAllowed).release());
        *m_listenPort = listening.port;
        return result;
    }

    int m_tcpPort;
    int* m_listenPort;
    std::unique_ptr<WsTranspSrv> m_ws;
    Utils::NotificationHandle m_sub;
    std::unique_ptr<Manager> m_hub;
};

// A side on a thread of its own; its WebSocket port once it listens.
struct OurRunner {
    OurRunner(bool isServer, int tcpPort, int* listenPort)
        : runner(
              iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, isServer ? "HubBenchSrv" : "HubBenchCli"),
              [&](iCore::MsgThread& t) {
                  thread = &t;
                  cpu = std::make_unique<ThreadCpuClock>();
                  side = std::make_unique<OurSide>(isServer, tcpPort, wsPort, listenPort);
              }) {}
    ~OurRunner() {
        iCore::MsgThreadFnBlocked(*thread, [this] { side.reset(); });
    }
    int WsPort() {
        std::future<int> port = wsPort.get_future();
        if (port.wait_for(c_waitLimit) != std::future_status::ready) throw std::runtime_error("no WebSocket port");
        return port.get();
    }

    std::promise<int> wsPort;
    iCore::MsgThread* thread = nullptr;
    std::unique_ptr<ThreadCpuClock> cpu;
    std::unique_ptr<OurSide> side;
    iCore::ThreadRunnerFunc runner;
};

Figures RunOurs(std::size_t count) {
    int tcpPort = 0;
    OurRunner server(true, 0, &tcpPort);
    OurRunner client(false, tcpPort, nullptr);
    boost::asio::io_context context;
    const std::unique_ptr<WsClient> a = Connect(context, server.WsPort());
    const std::unique_ptr<WsClient> b = Connect(context, client.WsPort());
    WaitLinked(*a);
    WaitLinked(*b);
    const Figures figures = Measure(*a, *b, count, server.cpu.get(), client.cpu.get());
    beast::error_code ec;
    a->close(websocket::close_code::normal, ec);
    b->close(websocket::close_code::normal, ec);
    return figures;
}

// Theirs: WebSocket in, 4-byte length and the frame over TCP, WebSocket out; TCP_NODELAY
// on every socket of the relay, as on ours.
Figures RunTheirs(std::size_t count) {
    constexpr bool noDelay = true;
    boost::asio::io_context context;
    const tcp::endpoint any{boost::asio::ip::make_address("127.0.0.1"), 0};
    tcp::acceptor inAcceptor(context, any), linkAcceptor(context, any), outAcceptor(context, any);
    std::thread in([&] {
        websocket::stream<tcp::socket> ws(inAcceptor.accept());
        ws.accept();
        tcp::socket link(context);
        link.connect(linkAcceptor.local_endpoint());
        link.set_option(tcp::no_delay(noDelay));
        beast::flat_buffer buffer;
        beast::error_code ec;
        std::string out;
        for (;;) {
            buffer.consume(buffer.size());
            ws.read(buffer, ec);
            if (ec) break;
            const auto size = static_cast<std::uint32_t>(buffer.size());
            out.assign(reinterpret_cast<const char*>(&size), 4);
            out += beast::buffers_to_string(buffer.data());
            boost::asio::write(link, boost::asio::buffer(out), ec);
            if (ec) break;
        }
    });
    std::thread out([&] {
        tcp::socket link = linkAcceptor.accept();
        link.set_option(tcp::no_delay(noDelay));
        websocket::stream<tcp::socket> ws(outAcceptor.accept());
        ws.next_layer().set_option(tcp::no_delay(noDelay));
        ws.accept();
        ws.text(true);
        std::string frame;
        beast::error_code ec;
        for (;;) {
            std::uint32_t size = 0;
            boost::asio::read(link, boost::asio::buffer(&size, 4), ec);
            if (ec) break;
            frame.resize(size);
            boost::asio::read(link, boost::asio::buffer(frame), ec);
            if (ec) break;
            ws.write(boost::asio::buffer(frame), ec);
            if (ec) break;
        }
    });
    boost::asio::io_context clients;
    Figures figures;
    {
        const std::unique_ptr<WsClient> a = Connect(clients, inAcceptor.local_endpoint().port());
        const std::unique_ptr<WsClient> b = Connect(clients, outAcceptor.local_endpoint().port());
        figures = Measure(*a, *b, count);
        beast::error_code ec;
        a->close(websocket::close_code::normal, ec);
        in.join();
        b->next_layer().close(ec);
    }
    out.join();
    return figures;
}

Figures Median(std::vector<Figures> rounds) {
    std::sort(rounds.begin(), rounds.end(),
              [](const Figures& x, const Figures& y) { return x.m_perSecond < y.m_perSecond; });
    return rounds[rounds.size() / 2];
}

// The hubs read the configuration of the process: the defaults, with the external-command
// port (the WebSocket listen port + 5) on a port that was free. The configuration, the data
// folder and the log folder the set-up moves the log to go in the run's private folder (as
// root the data folder is the system's whatever XDG_DATA_HOME says, so the log folder is
// named outright).
void SetUpConfiguration(const std::filesystem::path& folder) {
    boost::asio::io_context context;
    const tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::filesystem::path config = folder / "config.ini";
    std::ofstream(config) << "VelVdiWebSocketListenPort = " << std::max<int>(probe.local_endpoint().port(), 6) - 5
                          << "\nLogToFilePath = " << (folder / "Logs").string() << "\n";
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static_cast<void>(AppUtils::AppSetupInit({Utils::Utf8ToWide(config.string())}));
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;  // first: a refused argument leaves no log either
    std::size_t count = 5000;
    if (argc > 1) {
        count = BenchEnv::PositiveCount(argv[1], 7);
        if (count == 0) {
            std::fprintf(stderr, "usage: HubRelayVsBeast [messages per round, 1..9999999]\n");
            return 2;
        }
    }
    Utils::ExeName::Init(argc, argv, "{", "}");
    SetUpConfiguration(privateLog.Folder());
    constexpr int c_rounds = 3;
    std::vector<Figures> theirs, ours;
    for (int round = 0; round < c_rounds; ++round) {
        theirs.push_back(RunTheirs(count));
        ours.push_back(RunOurs(count));
    }
    const Figures t = Median(theirs), o = Median(ours);
    std::printf(
        "\"send\" to \"recv\" across the bridge, 1 KiB data, %zu with up to %zu in flight and %zu one at a "
        "time per round, median of %d rounds\n",
        count, c_window, c_latencyCount, c_rounds);
    std::printf("  ours (two hubs, TCP link):     %10.0f msg/s   p50 %7.1f us   p99 %7.1f us\n", o.m_perSecond,
                o.m_p50Us, o.m_p99Us);
    std::printf(
        "  ours, hub threads' processor time per message: virtual-desktop side %.1f us, endpoint side %.1f us\n",
        o.m_srvCpuUs, o.m_cliCpuUs);
    std::printf("  theirs (bare Beast+TCP relay): %10.0f msg/s   p50 %7.1f us   p99 %7.1f us\n", t.m_perSecond,
                t.m_p50Us, t.m_p99Us);
    std::printf("  ours/theirs (TCP_NODELAY on both): rate %.2f, p50 %.2f, p99 %.2f\n", o.m_perSecond / t.m_perSecond,
                o.m_p50Us / t.m_p50Us, o.m_p99Us / t.m_p99Us);
    BenchEnv::PrintMachine();
    return 0;
}

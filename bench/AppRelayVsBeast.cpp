// The main job's relay, end to end: "send" round trips per second and p50/p99 latency for
// 1 KiB of data, one message in flight, through the run mode "app" as shipped (desktop
// WebSocket, the channel over loopback TCP, the endpoint side in the same process, the
// media stand-in answering "echo: <data>"). Beside it the same build with its WebSockets'
// read tracking off (velorin-vdi-untracked, built beside this one for it alone: what keeping
// each message until the peer has handled it costs), and theirs: a bare Beast relay of two WebSocket legs (one thread
// per direction) to a Beast echo peer that answers in the same JSON. Then the main job's
// processor time at 100 round trips a second, tracking on and off.
//     AppRelayVsBeast [round trips] [<velorin-vdi> <velorin-media-echo>]
// (default 3000 a round, and at most 1000 of them paced; the programs default to the ones
// beside this one). The sides take turns for three rounds each and the median round of
// each counts, so that one burst of other load cannot decide the ratio. The main job runs
// from a temporary folder of its own (a new one each round) and is asked to exit with
// "request_exit".

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include "BenchEnv.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<tcp::socket>;

constexpr int c_connectTries = 200;  // 25 ms apart: the main job is up within 5 s

struct Figures {
    double m_perSecond = 0;
    double m_p50Us = 0;
    double m_p99Us = 0;
};

// The main job's processor time while it relays at a steady pace.
struct PacedFigures {
    double m_cpuUsPerRoundTrip = 0;
    double m_cpuShare = 0;  // of one processor
};

// A steady pace: 100 round trips a second.
constexpr auto c_pacedInterval = std::chrono::milliseconds(10);
constexpr std::size_t c_pacedMax = 1000;

std::string SendText(std::size_t id, const std::string& data) {
    return json::serialize(json::object{{"ver", "1.1"}, {"type", "send"}, {"id", id}, {"data", data}});
}

json::object ReadMsg(Ws& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data())).as_object();
}

std::optional<Ws> TryConnect(asio::io_context& io, unsigned short port) {
    Ws ws(io);
    boost::system::error_code ec;
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return std::nullopt;
    ws.handshake("127.0.0.1", "/", ec);
    if (ec) return std::nullopt;
    return std::optional<Ws>(std::move(ws));
}

Ws Connect(asio::io_context& io, unsigned short port) {
    for (int i = 0; i < c_connectTries; ++i) {
        if (auto ws = TryConnect(io, port)) return std::move(*ws);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the listener is not up yet
    }
    throw std::runtime_error("no WebSocket server on port " + std::to_string(port));
}

// One "send" and its answer, a message of answerType with "echo: " + data.
void RoundTrip(Ws& ws, std::size_t id, const std::string& data, const char* answerType) {
    ws.write(asio::buffer(SendText(id, data)));
    for (;;) {
        const json::object msg = ReadMsg(ws);
        if (msg.at("type").as_string() != answerType) continue;  // status texts between
        if (msg.at("data").as_string().size() != data.size() + 6) throw std::runtime_error("wrong answer");
        return;
    }
}

// Round trips one after the other, as fast as they come back.
Figures Measure(Ws& ws, std::size_t count, const char* answerType) {
    const std::string data(1024, 'x');
    std::vector<double> latenciesUs;
    latenciesUs.reserve(count);
    const auto start = Clock::now();
    for (std::size_t id = 1; id <= count; ++id) {
        const auto sent = Clock::now();
        RoundTrip(ws, id, data, answerType);
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latenciesUs.begin(), latenciesUs.end());
    return Figures{static_cast<double>(count) / seconds, latenciesUs[count / 2], latenciesUs[count * 99 / 100]};
}

unsigned short FreePort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Ours: the main job in a folder of its own, on a port that was free a moment ago.
class MainJob {
public:
    MainJob(const fs::path& exe, const fs::path& echoExe)
        : m_folder(fs::temp_directory_path() / "app-bench-XXXXXX") {
        std::string pattern = m_folder.string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_folder = pattern;
        fs::copy_file(exe, m_folder / "velorin-vdi");
        fs::copy_file(echoExe, m_folder / "velorin-media-echo");
        // Its log goes with the folder (as root the data folder is the system's); another
        // main job of the account (root's guard is the host's) does not stop it. The media
        // settings are the shipped ones (config/config.ini), the stand-in's answers by id among them.
        std::ofstream(m_folder / "config.ini") << "VelWebRtcMode = true\nVelVdiJsExe = velorin-media-echo\n"
                                               << "VelVdiJsAnswersById = true\n"
                                               << "LogToFilePath = " << (m_folder / "Logs").string() << "\n"
                                               << "AllowMultipleInstances = 1\n";
        fs::permissions(m_folder / "config.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                     fs::perms::others_read);
        m_port = FreePort();
        const std::string program = (m_folder / "velorin-vdi").string();
        const std::string port = std::to_string(m_port);
        const std::string logFile = (m_folder / "out.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(port.c_str()), nullptr};
        const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start the main job");
    }
    ~MainJob() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            static_cast<void>(Wait());
        }
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    unsigned short Port() const { return m_port; }
    // The processor time of all its threads so far (the scheduler's count, in ns).
    std::uint64_t CpuNs() const {
        std::uint64_t total = 0;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(m_pid) + "/task")) {
            std::ifstream stat(task.path() / "schedstat");
            std::uint64_t ns = 0;
            if (stat >> ns) total += ns;
        }
        return total;
    }
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path m_folder;
    unsigned short m_port = 0;
    pid_t m_pid = -1;
};

// Connected to the main job once its media side is connected too.
Ws ConnectReady(asio::io_context& io, const MainJob& job) {
    Ws ws = Connect(io, job.Port());
    for (;;) {
        const json::object msg = ReadMsg(ws);
        if (msg.at("type").as_string() == "transport_state" && msg.contains("remote_connected") &&
            msg.at("remote_connected").as_bool())
            return ws;
    }
}

// The job answers what it read and closes: it is read to its close frame, which the stream
// answers (a job whose close is never answered waits for it before it ends).
void EndJob(Ws& ws, MainJob& job) {
    ws.write(asio::buffer(std::string(R"({"ver":"1.1","type":"request_exit","id":0,"reason":"bench"})")));
    for (;;) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        if (ec) break;
    }
    const int code = job.Wait();
    if (code != 0) std::fprintf(stderr, "the main job ended with %d\n", code);
}

Figures Ours(const fs::path& exe, const fs::path& echoExe, std::size_t count) {
    MainJob job(exe, echoExe);
    asio::io_context io;
    Ws ws = ConnectReady(io, job);
    const Figures figures = Measure(ws, count, "recv");
    EndJob(ws, job);
    return figures;
}

// Round trips on a steady schedule; the main job's processor time from the first to the last.
PacedFigures OursPaced(const fs::path& exe, const fs::path& echoExe, std::size_t count) {
    MainJob job(exe, echoExe);
    asio::io_context io;
    Ws ws = ConnectReady(io, job);
    const std::string data(1024, 'x');
    RoundTrip(ws, 1, data, "recv");  // the first one's set-up is not counted
    const std::uint64_t cpuStart = job.CpuNs();
    const auto start = Clock::now();
    for (std::size_t id = 2; id <= count + 1; ++id) {
        std::this_thread::sleep_until(start + c_pacedInterval * (id - 1));
        RoundTrip(ws, id, data, "recv");
    }
    const std::uint64_t cpuNs = job.CpuNs() - cpuStart;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EndJob(ws, job);
    return PacedFigures{static_cast<double>(cpuNs) / 1000 / static_cast<double>(count),
                        static_cast<double>(cpuNs) / 1e9 / seconds};
}

// Theirs: the echo peer answers a "send" with a "send" of "echo: " + data, as the stand-in does.
void EchoPeer(tcp::acceptor& acceptor) {
    Ws ws(acceptor.accept());
    ws.accept();
    boost::system::error_code ec;
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) return;
        const json::object in = json::parse(beast::buffers_to_string(buffer.data())).as_object();
        const std::string data = "echo: " + std::string(in.at("data").as_string());
        ws.write(asio::buffer(SendText(static_cast<std::size_t>(in.at("id").as_int64()), data)), ec);
        if (ec) return;
    }
}

void Pump(Ws& from, Ws& to) {
    boost::system::error_code ec;
    for (;;) {
        beast::flat_buffer buffer;
        from.read(buffer, ec);
        if (ec) break;
        to.text(true);
        to.write(buffer.data(), ec);
        if (ec) break;
    }
    to.next_layer().shutdown(tcp::socket::shutdown_both, ec);
}

Figures Theirs(std::size_t count) {
    asio::io_context io;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    tcp::acceptor peerAcceptor(io, tcp::endpoint(loopback, 0));
    tcp::acceptor relayAcceptor(io, tcp::endpoint(loopback, 0));
    std::thread peer([&] { EchoPeer(peerAcceptor); });
    std::thread relay([&] {
        Ws desktop(relayAcceptor.accept());
        desktop.accept();
        Ws media = Connect(io, peerAcceptor.local_endpoint().port());
        std::thread back([&] { Pump(media, desktop); });
        Pump(desktop, media);
        back.join();
    });
    Figures figures;
    {
        Ws ws = Connect(io, relayAcceptor.local_endpoint().port());
        figures = Measure(ws, count, "send");
        boost::system::error_code ec;
        ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        relay.join();
    }
    peer.join();
    return figures;
}

// The round of the median rate.
Figures Median(std::vector<Figures> rounds) {
    std::sort(rounds.begin(), rounds.end(),
              [](const Figures& x, const Figures& y) { return x.m_perSecond < y.m_perSecond; });
    return rounds[rounds.size() / 2];
}

PacedFigures Median(std::vector<PacedFigures> rounds) {
    std::sort(rounds.begin(), rounds.end(),
              [](const PacedFigures& x, const PacedFigures& y) { return x.m_cpuUsPerRoundTrip < y.m_cpuUsPerRoundTrip; });
    return rounds[rounds.size() / 2];
}

constexpr int c_rounds = 3;

void PrintRow(const char* name, const Figures& figures) {
    std::printf("%-38s %14.0f %10.1f %10.1f\n", name, figures.m_perSecond, figures.m_p50Us, figures.m_p99Us);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 3000;
    if (argc == 2 || argc == 4) count = BenchEnv::PositiveCount(argv[1], 7);
    if (count == 0 || argc == 3 || argc > 4) {
        std::fprintf(stderr, "usage: AppRelayVsBeast [round trips, 1..9999999] [<velorin-vdi> <velorin-media-echo>]\n");
        return 2;
    }
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path exe = argc == 4 ? fs::path(argv[2]) : here / "velorin-vdi";
    const fs::path echoExe = argc == 4 ? fs::path(argv[3]) : here / "velorin-media-echo";
    const fs::path untrackedExe = here / "velorin-vdi-untracked";
    const std::size_t paced = std::min(count, c_pacedMax);
    try {
        std::vector<Figures> oursRounds, untrackedRounds, theirsRounds;
        std::vector<PacedFigures> pacedRounds, pacedUntrackedRounds;
        for (int round = 0; round < c_rounds; ++round) {
            oursRounds.push_back(Ours(exe, echoExe, count));
            untrackedRounds.push_back(Ours(untrackedExe, echoExe, count));
            theirsRounds.push_back(Theirs(count));
        }
        for (int round = 0; round < c_rounds; ++round) {
            pacedRounds.push_back(OursPaced(exe, echoExe, paced));
            pacedUntrackedRounds.push_back(OursPaced(untrackedExe, echoExe, paced));
        }
        const Figures ours = Median(oursRounds);
        const Figures untracked = Median(untrackedRounds);
        const Figures theirs = Median(theirsRounds);
        std::printf("\"send\" round trips, 1 KiB of data, one in flight, %zu round trips a round, median of %d "
                    "alternating rounds a side\n",
                    count, c_rounds);
        std::printf("%-38s %14s %10s %10s\n", "", "round trips/s", "p50 us", "p99 us");
        PrintRow("ours (the main job, two hubs)", ours);
        PrintRow("ours, read tracking off", untracked);
        PrintRow("theirs (bare Beast relay, 2 legs)", theirs);
        std::printf("ours/theirs throughput %.2f (target >= 0.3); ours p99 %.2f ms (target < 5)\n",
                    ours.m_perSecond / theirs.m_perSecond, ours.m_p99Us / 1000);
        std::printf("read tracking on/off: throughput %.3f (target >= 0.95), p50 %.3f\n",
                    ours.m_perSecond / untracked.m_perSecond, ours.m_p50Us / untracked.m_p50Us);
        const PacedFigures tracked = Median(pacedRounds);
        const PacedFigures off = Median(pacedUntrackedRounds);
        std::printf("the main job's processor time at %.0f round trips a second, %zu a round, median of %d rounds\n",
                    1000.0 / static_cast<double>(c_pacedInterval.count()), paced, c_rounds);
        std::printf("%-38s %14s %14s\n", "", "us/round trip", "of 1 processor");
        std::printf("%-38s %14.1f %13.2f%%\n", "read tracking on", tracked.m_cpuUsPerRoundTrip, 100 * tracked.m_cpuShare);
        std::printf("%-38s %14.1f %13.2f%%\n", "read tracking off", off.m_cpuUsPerRoundTrip, 100 * off.m_cpuShare);
        std::printf("read tracking on/off: processor time %.3f\n", tracked.m_cpuUsPerRoundTrip / off.m_cpuUsPerRoundTrip);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "AppRelayVsBeast: %s\n", e.what());
        return 1;
    }
    BenchEnv::PrintMachine();
    return 0;
}

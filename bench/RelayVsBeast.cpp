// The service's relay over loopback: text frames per second from a desktop application's
// connection to its user process's connection. Ours: the host service (its listeners and a
// session whose user process is this program, attached through the owner lookup) on a
// message thread. Theirs: a bare Beast relay of two legs on one I/O thread (read one leg,
// queue, write the other), once with the system's default and once with TCP_NODELAY on its
// sockets, as ours has (its frames then go out one by one instead of gathered while a
// segment waits for its acknowledgement). The same two blocking Beast clients feed and
// drain all.
//     RelayVsBeast [frames per round]     (default 20000; five rounds a side, 256-byte texts,
//                                          at most 1024 frames in flight)
// The log is set up as the service's own: the product's levels, records written to a file
// by the file's writer thread, in a private temporary folder removed at the end.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "AppVdi/WinService/HostService.h"
#include "BenchEnv.h"
#include "BenchLogs.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using SyncWs = websocket::stream<tcp::socket>;

constexpr int c_rounds = 5;
constexpr std::size_t c_window = 1024;
const std::string c_frame(256, 'r');

std::unique_ptr<SyncWs> Connect(boost::asio::io_context& io, int port) {
    auto ws = std::make_unique<SyncWs>(io);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws->handshake("127.0.0.1", "/");
    return ws;
}

// Frames per second from js to user: one thread writes, this one reads. The writer keeps at
// most c_window frames ahead of the reader: the service reads its sockets without pause and
// drops what its bounded queues cannot hold, so an unpaced writer would measure drops.
double Pump(SyncWs& js, SyncWs& user, std::size_t count) {
    std::atomic<std::size_t> read{0};
    const auto start = Clock::now();
    std::thread writer([&] {
        for (std::size_t i = 0; i < count; ++i) {
            while (i - read.load(std::memory_order_acquire) >= c_window) std::this_thread::yield();
            js.write(boost::asio::buffer(c_frame));
        }
    });
    beast::flat_buffer buffer;
    for (std::size_t i = 0; i < count; ++i) {
        user.read(buffer);
        buffer.consume(buffer.size());
        read.store(i + 1, std::memory_order_release);
    }
    writer.join();
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

double Ours(std::size_t count) {
    using namespace AppVdi::WinService;
    const Win32::ProcessToken token(::getpid(), Win32::c_tokenQuery);
    const ProcInfo self{static_cast<std::uint32_t>(::getpid()), L"bench", Win32::FormatLogonId(token.QueryLogonId())};
    iCore::MsgThread* pThread = nullptr;
    iCore::ThreadRunnerFunc runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "ServiceSrv"),
                                   [&](iCore::MsgThread& thread) { pThread = &thread; });
    std::unique_ptr<HostService> service;
    iCore::MsgThreadFnBlocked(*pThread, [&] {
        service = std::make_unique<HostService>(
            ObLog::Root(), HostService::Settings{0,
                                                 Session::SetUp{[self](const ObWebSock::SockAddrInfo&) { return self; },
                                                                [self](const ProcInfo&, int) { return self; }},
                                                 SessionCaps{}});
    });
    int jsPort = -1;
    int userPort = -1;
    for (int i = 0; i < 2000 && (jsPort < 1 || userPort < 1); ++i) {
        iCore::MsgThreadFnBlocked(*pThread, [&] {
            jsPort = service->JsPort();
            userPort = service->UserPort();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polls the listeners' start, bounded
    }
    boost::asio::io_context io;
    auto js = Connect(io, jsPort);
    // The session must know its user process before that connects.
    for (int i = 0; i < 2000; ++i) {
        std::size_t started = 0;
        iCore::MsgThreadFnBlocked(*pThread, [&] { started = service->StartedSessions(); });
        if (started == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto user = Connect(io, userPort);
    js->write(boost::asio::buffer(std::string("probe")));  // through once the user side is attached
    beast::flat_buffer probe;
    user->read(probe);
    const double rate = Pump(*js, *user, count);
    js.reset();
    user.reset();
    iCore::MsgThreadFnBlocked(*pThread, [&] { service.reset(); });
    return rate;
}

// Bare Beast: the first accepted connection is the desktop side, the second the user side.
class BeastRelay {
public:
    explicit BeastRelay(bool noDelay) : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        m_thread = std::thread([this, noDelay] {
            tcp::socket a = m_acceptor.accept();
            a.set_option(tcp::no_delay(noDelay));
            m_js = std::make_unique<websocket::stream<tcp::socket>>(std::move(a));
            m_js->accept();
            tcp::socket b = m_acceptor.accept();
            b.set_option(tcp::no_delay(noDelay));
            m_user = std::make_unique<websocket::stream<tcp::socket>>(std::move(b));
            m_user->accept();
            Read();
            m_io.run();
        });
    }
    ~BeastRelay() {
        m_io.stop();
        m_thread.join();
    }
    int Port() const { return m_acceptor.local_endpoint().port(); }

private:
    void Read() {
        m_js->async_read(m_in, [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            m_queue.push_back(beast::buffers_to_string(m_in.data()));
            m_in.consume(m_in.size());
            if (m_queue.size() == 1) Write();
            Read();
        });
    }
    void Write() {
        m_user->text(true);
        m_user->async_write(boost::asio::buffer(m_queue.front()), [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            m_queue.pop_front();
            if (!m_queue.empty()) Write();
        });
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::unique_ptr<websocket::stream<tcp::socket>> m_js;
    std::unique_ptr<websocket::stream<tcp::socket>> m_user;
    beast::flat_buffer m_in;
    std::deque<std::string> m_queue;
    std::thread m_thread;
};

double Theirs(std::size_t count, bool noDelay) {
    BeastRelay relay(noDelay);
    boost::asio::io_context io;
    auto js = Connect(io, relay.Port());
    auto user = Connect(io, relay.Port());
    const double rate = Pump(*js, *user, count);
    js.reset();
    user.reset();
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    std::size_t count = 20000;
    if (argc > 1) {
        count = BenchEnv::PositiveCount(argv[1], 8);
        if (count == 0) {
            std::fprintf(stderr, "usage: RelayVsBeast [frames, 1..99999999]\n");
            return 2;
        }
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> theirsNoDelay;
    for (int r = 0; r < c_rounds; ++r) {
        ours.push_back(Ours(count));
        theirs.push_back(Theirs(count, false));
        theirsNoDelay.push_back(Theirs(count, true));
    }
    const double o = BenchEnv::Median(ours);
    const double t = BenchEnv::Median(theirs);
    const double n = BenchEnv::Median(theirsNoDelay);
    std::printf("relay desktop -> user socket, 256-byte texts, %zu frames, at most %zu in flight, median of %d rounds\n",
                count, c_window, c_rounds);
    std::printf("%-28s %14.0f frames/s\n", "ours (host service)", o);
    std::printf("%-28s %14.0f frames/s\n", "theirs (bare Beast relay)", t);
    std::printf("%-28s %14.0f frames/s\n", "theirs, TCP_NODELAY", n);
    std::printf("ours/theirs %.2f (target >= 0.9)\n", o / t);
    std::printf("ours/theirs with TCP_NODELAY %.2f\n", o / n);
    BenchEnv::PrintMachine();
    return 0;
}

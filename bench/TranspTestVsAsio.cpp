// The throughput tool's TCP exchange (two peers on one message thread, the TCP
// media-bridge-control transports, packets of 8 + 512 bytes, at most 8 unconfirmed) beside
// a bare boost::asio loop that runs the same packet exchange (the same window and
// confirmations) straight on two loopback sockets of one io_context thread. Prints the bytes
// per second of both directions together for both, ours/theirs and the machine.
//
// Usage: TranspTestVsAsio [seconds per run, default 2]

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObNet/HostAddr.h"
#include "Tests/TranspTests/TranspTestExchange.h"
#include "Tests/TranspTests/TranspTestPacket.h"
#include "Tests/TranspTests/TranspTestPeer.h"
#include "Utils/FmtCout.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadFn.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace TranspTests;

// Both sides take their payload size from here, so changing it alters the two exchanges alike; the
// printed packet size adds c_headerSize to it.
constexpr std::uint64_t c_payload = 512;
constexpr int c_repeats = 3;

// The unit is 2^20 bytes per second: 209715200 bytes over 2 s gives 100.
double MbPerSecond(std::int64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(elapsed).count();
}

// --- ours ---

std::int64_t SentBytes(const Peer* peer) {
    // Zero stands for no open session as well as for nothing sent yet, and Ours reads zero as
    // traffic not flowing. Call it on the peers' message thread.
    const std::optional<Session> session = peer->OpenSession();
    return session && !session->m_send.Empty() ? session->m_send.Sum() : 0;
}

// Works out the rate from two readings of the running totals, so connecting and warm-up stay
// outside the figure.
double Ours(double seconds) {
    iCore::MsgThread thread("TrTest", Platform::Thread::Priority::Normal, true, false);
    RunState state;
    Peer* srv = nullptr;
    Peer* client = nullptr;
    iCore::MsgThreadFnBlocked(thread, [&] {
        // Both factories share this address. The server transport gets a pointer to it and port 0,
        // and the client factory reads the address back to know where to connect, so the server
        // peer has to be created first.
        auto listenAddr = std::make_shared<ObNet::HostAddr>(ObNet::HostAddr::LoopbackV4, 0);
        srv = new Peer(PeerSettings{"Srv", c_payload, true, false},
                       [listenAddr](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                           return MediaBridgeControl::CreateTcpSrvTransp(log, 0, events, listenAddr.get());
                       },
                       state);
        client = new Peer(PeerSettings{"Client", c_payload, true, false},
                          [listenAddr](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                              return MediaBridgeControl::CreateTcpTransp(log, *listenAddr, events);
                          },
                          state);
    });
    // The peers' figures are read on their thread.
    const auto total = [&] {
        // Both peers are read in a single call on their thread, so the two figures belong to the
        // same moment. The result stays 0 until each side has sent something, even if one already
        // has.
        std::int64_t bytes = 0;
        bool both = false;
        iCore::MsgThreadFnBlocked(thread, [&] {
            bytes = SentBytes(srv) + SentBytes(client);
            both = SentBytes(srv) > 0 && SentBytes(client) > 0;
        });
        return both ? bytes : 0;
    };
    // Measured once bytes flow both ways; bounded by a few seconds.
    for (int i = 0; i < 500 && total() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::int64_t before = total();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the measured span
    // The clock is read after this call, so elapsed covers the sleep plus the hop onto the peers'
    // thread.
    const std::int64_t after = total();
    const auto elapsed = Clock::now() - start;
    // The peers go on the thread they run on, while state, which both were given, is still alive.
    iCore::MsgThreadFnBlocked(thread, [&] {
        delete client;
        delete srv;
    });
    // A zero start means traffic did not flow both ways within the 500 waits of 10 ms; the program
    // then ends rather than print a meaningless rate.
    if (before == 0 || state.m_failed) std::abort();
    return MbPerSecond(after - before, elapsed);
}

// --- theirs ---

using boost::asio::ip::tcp;

// The same exchange written straight on a socket: a write queue, a read buffer, the
// packets cut from the stream; every step runs inline on the io_context thread.
class AsioPeer : public MediaBridgeControl::IMbcTransp {
public:
    // The exchange receives this object as its transport while m_queue is not yet constructed, so
    // its constructor must not send. The object must also stay at its address, because the
    // exchange and the pending handlers refer to it.
    AsioPeer(tcp::socket& socket, const ObLogV2::Log& log)
        : m_socket(socket), m_exchange(*this, c_payload, log), m_stream(c_payload) {}

    void Start() {
        Read();
        while (m_exchange.SendNext()) {
        }
    }
    // Call it on the io_context thread, or after run() has returned.
    std::int64_t Sent() const { return m_exchange.GetSession().m_send.Empty() ? 0 : m_exchange.GetSession().m_send.Sum(); }

    // A size of 1 after the push means no write is in progress, so one is started. With a second
    // packet the size is 2 and it waits for the completion handler, which keeps two async_write
    // calls from overlapping on the socket.
    void SendData(const Utils::ByteArray& data) override {
        m_queue.push_back(data);
        if (m_queue.size() == 1) Write();
    }
    MediaBridgeControl::TranspStateInfo GetTranspInfo() override { return {}; }
    void Disconnect(bool) override {}

private:
    void Write() {
        // The packet stays in the deque until its write completes, because the buffer points into
        // it; push_back on a deque leaves references to its elements valid.
        const Utils::ByteArray& front = m_queue.front();
        boost::asio::async_write(m_socket, boost::asio::buffer(front.Data(), front.Size()),
                                 [this](const boost::system::error_code& ec, std::size_t) {
                                     // After an error the front packet stays queued, so later
                                     // sends only append and no further write starts.
                                     if (ec) return;
                                     m_queue.pop_front();
                                     if (!m_queue.empty()) Write();
                                 });
    }
    void Read() {
        m_socket.async_read_some(boost::asio::buffer(m_buffer), [this](const boost::system::error_code& ec, std::size_t n) {
            if (ec) return;
            // A read may end inside a packet. With 520-byte packets, 1300 bytes yield two, and the
            // remaining 260 wait in m_stream for the next read.
            for (const Utils::ByteArray& packet : m_stream.Feed(Utils::ByteArray(m_buffer.data(), n, 0))) {
                // After Start, this is what keeps data going out: sending resumes when a received
                // packet reopens the window.
                if (m_exchange.OnPacket(packet) == Exchange::Recv::WindowOpen) {
                    while (m_exchange.SendNext()) {
                    }
                }
            }
            Read();
        });
    }

    tcp::socket& m_socket;
    Exchange m_exchange;
    PacketStream m_stream;
    std::deque<Utils::ByteArray> m_queue;
    std::array<unsigned char, 64 * 1024> m_buffer{};
};

// Declaration order matters: the peers refer to the sockets and the sockets to the context, so
// destruction runs in the reverse order. The peers are optional because each is built only once
// its connection completes.
double Theirs(double seconds, const ObLogV2::Log& log) {
    boost::asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket server(context);
    tcp::socket client(context);
    std::optional<AsioPeer> serverPeer;
    std::optional<AsioPeer> clientPeer;
    acceptor.async_accept(server, [&](const boost::system::error_code& ec) {
        if (ec) std::abort();
        serverPeer.emplace(server, log);
        serverPeer->Start();
    });
    client.async_connect(acceptor.local_endpoint(), [&](const boost::system::error_code& ec) {
        if (ec) std::abort();
        clientPeer.emplace(client, log);
        clientPeer->Start();
    });
    // Let both sides run a little, then measure a span of the same length as ours.
    boost::asio::steady_timer timer(context);
    std::int64_t before = 0;
    Clock::time_point start;
    timer.expires_after(std::chrono::milliseconds(200));
    // The handler dereferences both peers, so both connections must be up when the timer fires.
    timer.async_wait([&](const boost::system::error_code&) {
        before = serverPeer->Sent() + clientPeer->Sent();
        start = Clock::now();
        timer.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        // A read is always pending on healthy connections, so run() would not return without this
        // stop.
        timer.async_wait([&](const boost::system::error_code&) { context.stop(); });
    });
    context.run();
    const auto elapsed = Clock::now() - start;
    return MbPerSecond(serverPeer->Sent() + clientPeer->Sent() - before, elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 2.0;
    // Text that is not a number parses as 0 and is refused; the negated form refuses NaN too.
    if (argc > 2 || !(seconds > 0 && seconds <= 600)) {
        std::fprintf(stderr, "usage: TranspTestVsAsio [seconds per run, above 0 and up to 600]\n");
        return 2;
    }
    Utils::FmtCout::SetSink([](const std::wstring&) {});  // the peers' session lines
    const ObLogV2::Log log(ObLog::Root(), "Bench", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    double ours = 0;
    double theirs = 0;
    // The sides alternate, and each keeps its own best, so the ratio may combine different rounds:
    // 300 and 500 give 0.60.
    for (int i = 0; i < c_repeats; ++i) {
        ours = std::max(ours, Ours(seconds));
        theirs = std::max(theirs, Theirs(seconds, log));
    }
    Utils::FmtCout::SetSink({});
    std::printf("throughput tool over TCP, packets of %llu bytes, window 8, both directions, %.1f s per run, best of %d\n",
                static_cast<unsigned long long>(c_headerSize + c_payload), seconds, c_repeats);
    std::printf("ours   %9.1f MB/s (two peers on one message thread, the TCP media-bridge transports)\n"
                "theirs %9.1f MB/s (the same exchange straight on two sockets of one io_context thread)\n"
                "ours/theirs %.2f (target at least 0.50)\n",
                ours, theirs, ours / theirs);
    BenchEnv::PrintMachine();
    return 0;
}

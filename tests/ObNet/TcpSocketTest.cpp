#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "ObLogV2/ObLogDirectionsV2.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObNet/NetThread.h"
#include "Platform/UniqueFd.h"
#include "Support/Latch.h"
#include "TcpTestPeers.h"
#include "iCore/MsgThreadFn.h"

namespace {

using NetTest::Conn;
using NetTest::ConnLog;
using NetTest::Listener;
using NetTest::LoopbackPeer;
using NetTest::RefusingPort;
using ObNet::HostAddr;

class TcpSocketTest : public testing::Test {
protected:
    // A server listening on the address (port 0: the system's choice); its address.
    HostAddr Listen(std::unique_ptr<Listener>& listener, const HostAddr& addr) {
        HostAddr local;
        m_thread.Run([&] {
            listener = std::make_unique<Listener>(m_thread.Get());
            if (listener->m_server->Listen(addr)) local = listener->m_server->LocalHostInf();
        });
        return local;
    }
    std::unique_ptr<Conn> Connect(const HostAddr& to) {
        std::unique_ptr<Conn> conn;
        m_thread.Run([&] {
            conn = std::make_unique<Conn>(m_thread.Get());
            conn->m_socket->ConnectToHost(to);
        });
        return conn;
    }
    template <class T>
    void Destroy(std::unique_ptr<T>& p) {
        m_thread.Run([&] { p.reset(); });
    }
    void TearDown() override {
        Destroy(m_client);
        Destroy(m_listener);
    }

    NetTest::TestThread m_thread;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<Conn> m_client;
};

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
    return bytes;
}

Utils::ByteArray Bytes(const std::string& s) { return Utils::ByteArray(s.data(), s.size(), 0); }

std::uint16_t PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

// TCP_NODELAY of this process's connected IPv4 socket from local to peer port; -1 when no
// such socket is open.
int NoDelayOfConnection(std::uint16_t localPort, std::uint16_t peerPort) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;  // not a socket, not IPv4, or a listener
        }
        if (PortOf(local) != localPort || PortOf(peer) != peerPort) continue;
        int value = 0;
        socklen_t size = sizeof value;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0) return -1;
        return value != 0 ? 1 : 0;
    }
    return -1;
}

TEST_F(TcpSocketTest, RefusedConnectGivesOneErrorAndTheSocketCanConnectAgain) {
    RefusingPort refusing;
    ASSERT_NE(refusing.m_port, 0);
    m_client = Connect(HostAddr(HostAddr::LoopbackV4, refusing.m_port));
    ASSERT_TRUE(m_client->m_log->WaitFor("error " + std::to_string(ECONNREFUSED)));
    bool connected = true;
    m_thread.Run([&] { connected = m_client->m_socket->IsConnected(); });
    EXPECT_FALSE(connected);

    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    m_thread.Run([&] { m_client->m_socket->ConnectToHost(local); });
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    EXPECT_EQ(m_client->m_log->Count("error " + std::to_string(ECONNREFUSED)), 1u);
}

TEST_F(TcpSocketTest, PeerCloseGivesAnEndOfFileErrorAndNoEmptyData) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    m_client = Connect(local);
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(1));
    m_thread.Run([&] { m_listener->m_conns.clear(); });

    const std::string eof = "error " + std::to_string(boost::asio::error::eof);
    ASSERT_TRUE(m_client->m_log->WaitFor(eof));
    EXPECT_EQ(m_client->m_log->m_events.Snapshot(), (std::vector<std::string>{"connected", eof}));
    EXPECT_EQ(m_client->m_log->m_lastError->m_id, m_client->m_socket->Id());
    EXPECT_FALSE(m_client->m_log->m_lastError->m_text.empty());
}

TEST_F(TcpSocketTest, SendsArriveInOrderAndTheirEndIsReportedOnce) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    m_client = Connect(local);
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(1));
    std::string all;
    // The network thread waits until every send is queued behind the first one: then only
    // the end of the last one is reported.
    auto gate = std::make_shared<Testing::Latch>();
    ObNet::NetThread::Instance()->Post([gate] { gate->Wait(); });
    m_thread.Run([&] {
        for (unsigned i = 0; i < 8; ++i) {
            const std::string part = Pattern(1000 + i * 3000, i);
            all += part;
            m_client->m_socket->SendData(Bytes(part));
        }
    });
    gate->Open();
    const std::shared_ptr<ConnLog> server = m_listener->m_accepted.Snapshot().at(0);
    ASSERT_TRUE(server->WaitForBytes(all.size()));
    ASSERT_TRUE(m_client->m_log->WaitFor("sent"));
    EXPECT_EQ(server->Received(), all);
    EXPECT_EQ(m_client->m_log->Count("sent"), 1u);
}

TEST_F(TcpSocketTest, OneMegabyteArrivesInChunksOfAtMost4096Bytes) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    m_client = Connect(local);
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(1));
    const std::string megabyte = Pattern(1 << 20, 7);
    m_thread.Run([&] { m_client->m_socket->SendData(Bytes(megabyte)); });
    const std::shared_ptr<ConnLog> server = m_listener->m_accepted.Snapshot().at(0);
    ASSERT_TRUE(server->WaitForBytes(megabyte.size()));
    EXPECT_EQ(server->Received(), megabyte);
    EXPECT_LE(server->MaxChunk(), 4096u);
    EXPECT_GE(server->Count("data"), megabyte.size() / 4096);
}

TEST_F(TcpSocketTest, SixtyConnectionsToOneListenerAreAllAccepted) {
    constexpr std::size_t c_clients = 60;  // more than the 50 accepts kept pending
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    std::vector<std::unique_ptr<Conn>> clients(c_clients);
    for (auto& client : clients) client = Connect(local);
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(c_clients));
    for (auto& client : clients) EXPECT_TRUE(client->m_log->WaitFor("connected"));
    for (auto& client : clients) Destroy(client);
    EXPECT_TRUE(m_listener->m_errors.Snapshot().empty());
}

TEST_F(TcpSocketTest, ListenOnATakenPortFailsAndAnotherPortThenWorks) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    std::unique_ptr<Listener> second;
    bool taken = true;
    bool other = false;
    m_thread.Run([&] {
        second = std::make_unique<Listener>(m_thread.Get());
        taken = second->m_server->Listen(local);
        other = second->m_server->Listen(HostAddr(HostAddr::LoopbackV4, 0));
    });
    EXPECT_FALSE(taken);
    EXPECT_TRUE(other);
    Destroy(second);
}

TEST_F(TcpSocketTest, AnyAddressAcceptsLoopbackConnections) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::AnyV4, 0));
    EXPECT_EQ(local.address.host, "0.0.0.0");
    ASSERT_NE(local.port, 0);
    m_client = Connect(HostAddr(HostAddr::LoopbackV4, local.port));
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(1));
    HostAddr clientLocal, clientPeer, acceptedLocal, acceptedPeer;
    m_thread.Run([&] {
        clientLocal = m_client->m_socket->LocalHostInf();
        clientPeer = m_client->m_socket->PeerHostInf();
        acceptedLocal = m_listener->m_conns.at(0)->m_socket->LocalHostInf();
        acceptedPeer = m_listener->m_conns.at(0)->m_socket->PeerHostInf();
    });
    EXPECT_EQ(clientPeer, HostAddr(HostAddr::LoopbackV4, local.port));
    EXPECT_EQ(acceptedLocal, clientPeer);
    EXPECT_EQ(acceptedPeer, clientLocal);
}

TEST_F(TcpSocketTest, BothEndsSendSmallWritesAtOnce) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    m_client = Connect(local);
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(1));
    HostAddr clientLocal;
    m_thread.Run([&] { clientLocal = m_client->m_socket->LocalHostInf(); });
    const auto clientPort = static_cast<std::uint16_t>(clientLocal.port);
    const auto serverPort = static_cast<std::uint16_t>(local.port);
    EXPECT_EQ(NoDelayOfConnection(clientPort, serverPort), 1) << "the connecting end";
    EXPECT_EQ(NoDelayOfConnection(serverPort, clientPort), 1) << "the accepted end";
}

TEST_F(TcpSocketTest, DisconnectedOrDestroyedSocketsReportNothingMore) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    m_thread.Run([&] { m_listener->m_echo = true; });
    m_client = Connect(local);
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    // Echoed data is in flight when the client disconnects: none of it, and no error, may
    // reach the user afterwards.
    m_thread.Run([&] {
        m_client->m_socket->SendData(Bytes(Pattern(200000, 1)));
        m_client->m_socket->Disconnect();
    });
    // A destroyed connection: its log outlives it.
    std::shared_ptr<ConnLog> destroyedLog = std::make_shared<ConnLog>();
    std::unique_ptr<Conn> destroyed;
    m_thread.Run([&] {
        destroyed = std::make_unique<Conn>(m_thread.Get(), destroyedLog);
        destroyed->m_socket->ConnectToHost(local);
    });
    ASSERT_TRUE(destroyedLog->WaitFor("connected"));
    m_thread.Run([&] {
        destroyed->m_socket->SendData(Bytes(Pattern(200000, 2)));
        destroyed.reset();
    });
    // A destroyed listener: its pending accepts end without a report.
    m_thread.Run([&] { m_listener->m_server.reset(); });

    // Whatever was still under way has run its course once a fresh connection has made a
    // round trip through the network thread and the test thread.
    std::unique_ptr<Listener> other;
    const HostAddr otherAddr = Listen(other, HostAddr(HostAddr::LoopbackV4, 0));
    std::unique_ptr<Conn> probe = Connect(otherAddr);
    ASSERT_TRUE(probe->m_log->WaitFor("connected"));
    m_thread.Run([&] { probe->m_socket->SendData(Bytes("ping")); });
    ASSERT_TRUE(other->m_accepted.WaitForCount(1));
    ASSERT_TRUE(other->m_accepted.Snapshot().at(0)->WaitForBytes(4));

    EXPECT_EQ(m_client->m_log->m_events.Snapshot(), std::vector<std::string>{"connected"});
    EXPECT_EQ(destroyedLog->m_events.Snapshot(), std::vector<std::string>{"connected"});
    EXPECT_TRUE(m_listener->m_errors.Snapshot().empty());
    Destroy(probe);
    Destroy(other);
}

// A peer that never reads. Its receive buffer is small: a write to it stalls for good once
// that buffer and the sender's send buffer are full.
class SilentPeer : public LoopbackPeer {
public:
    SilentPeer() : LoopbackPeer(4096) {}
};

TEST_F(TcpSocketTest, ASendQueueOverItsBoundFailsTheConnectionWithAClearError) {
    constexpr std::size_t c_chunk = 16 * 1024;
    // A whole number of chunks: the queue holds exactly the bound when the next chunk is refused.
    constexpr std::size_t c_bound = 4 * c_chunk;
    // Far more than a connection to a peer that does not read can take in: its send buffer
    // grows at most to net.ipv4.tcp_wmem's maximum (4 MB by default). Reaching it fails the test.
    constexpr std::size_t c_sendCap = std::size_t{256} << 20;
    SilentPeer peer;
    ASSERT_NE(peer.Port(), 0);
    m_thread.Run([&] {
        m_client = std::make_unique<Conn>(m_thread.Get());
        m_client->m_socket->SetMaxQueuedBytes(c_bound);
        m_client->m_socket->ConnectToHost(HostAddr(HostAddr::LoopbackV4, peer.Port()));
    });
    ASSERT_TRUE(m_client->m_log->WaitFor("connected"));
    ASSERT_TRUE(peer.Accept());

    // Sends go on until the failure has reached the user's thread: once the socket's
    // buffers are full the write in flight never ends, and the chunks after it fill the queue.
    const std::string chunk = Pattern(c_chunk, 3);
    bool connected = true;
    std::size_t sent = 0;
    while (connected && sent < c_sendCap) {
        m_thread.Run([&] {
            connected = m_client->m_socket->IsConnected();
            if (connected) m_client->m_socket->SendData(Bytes(chunk));
        });
        sent += c_chunk;
    }
    ASSERT_TRUE(m_client->m_log->WaitFor("error -1")) << sent << " bytes sent";
    EXPECT_EQ(m_client->m_log->Count("error -1"), 1u);
    EXPECT_EQ(m_client->m_log->m_events.Snapshot().back(), "error -1");
    EXPECT_EQ(m_client->m_log->m_lastError->m_id, m_client->m_socket->Id());
    EXPECT_EQ(m_client->m_log->m_lastError->m_text, L"Send queue is full (65536 bytes wait to be sent)");
    m_thread.Run([&] { connected = m_client->m_socket->IsConnected(); });
    EXPECT_FALSE(connected);
}

// The byte at offset i of the stream that WritingPeer sends.
char StreamByte(std::size_t i) { return static_cast<char>((i * 131 + 5) >> 3); }

// The most bytes the kernel can hold for one loopback connection: the receiver's buffer
// and the sender's, each at most its sysctl maximum.
std::size_t KernelBuffersMax() {
    std::size_t sum = 0;
    for (const char* path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
        std::ifstream file(path);
        std::size_t low = 0, initial = 0, high = 0;
        if (!(file >> low >> initial >> high)) return std::size_t{64} << 20;
        sum += high;
    }
    return sum;
}

// A loopback listener that takes one connection and writes a stream of a given size to it
// on a thread of its own. A write that cannot go on for half a second marks the stream
// stalled; the writer then waits until Resume and writes the rest.
class WritingPeer {
public:
    ~WritingPeer() {
        m_resume.Open();
        if (m_thread.joinable()) m_thread.join();
    }

    int Port() const { return m_peer.Port(); }

    bool Accept() {
        const timeval stallAfter{0, 500000};
        return m_peer.Accept() &&
               setsockopt(m_peer.Conn(), SOL_SOCKET, SO_SNDTIMEO, &stallAfter, sizeof(stallAfter)) == 0;
    }

    void Write(std::size_t total) {
        m_thread = std::thread([this, total] {
            std::size_t written = 0;
            bool stalled = false;
            const auto giveUp = [] { return std::chrono::steady_clock::now() + NetTest::c_patience; };
            auto deadline = giveUp();
            std::vector<char> chunk;
            while (written < total && std::chrono::steady_clock::now() < deadline) {
                chunk.resize(std::min<std::size_t>(64 * 1024, total - written));
                for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = StreamByte(written + i);
                const ssize_t n = send(m_peer.Conn(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    if (stalled) continue;
                    stalled = true;
                    m_stalledAt.set_value(written);
                    m_resume.Wait();
                    deadline = giveUp();
                } else if (n < 0 && errno != EINTR) {
                    break;
                }
            }
            if (!stalled) m_stalledAt.set_value(written);
            m_written.set_value(written);
        });
    }

    std::future<std::size_t> StalledAt() { return m_stalledAt.get_future(); }
    std::future<std::size_t> Written() { return m_written.get_future(); }
    void Resume() { m_resume.Open(); }

private:
    LoopbackPeer m_peer{0};
    std::thread m_thread;
    std::promise<std::size_t> m_stalledAt;
    std::promise<std::size_t> m_written;
    Testing::Latch m_resume;
};

// A socket's user that checks every received byte against the stream at its offset.
class StreamReader : public Utils::SafeRefServer, public ObNet::ITcpSocketToUser {
public:
    explicit StreamReader(iCore::MsgThread& thread) : m_socket(thread, Utils::SafeRef<ObNet::ITcpSocketToUser>(this)) {}
    ~StreamReader() override = default;

    void Connected(const ObNet::SocketIdBase* /*id*/) override { m_connected.Open(); }
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Utils::ByteArray& bytes = data->m_data;
        for (std::size_t i = 0; i < bytes.Size() && m_firstWrong == c_none; ++i) {
            if (static_cast<char>(bytes.Data()[i]) != StreamByte(m_received + i)) m_firstWrong = m_received + i;
        }
        m_received += bytes.Size();
        m_cond.notify_all();
    }
    void Error(boost::shared_ptr<ObNet::SocketError> /*error*/) override {}

    bool WaitForBytes(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, NetTest::c_patience, [&] { return m_received >= count; });
    }
    std::size_t FirstWrongByte() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstWrong;
    }

    static constexpr std::size_t c_none = ~std::size_t{0};
    Testing::Latch m_connected;
    ObNet::TcpSocket m_socket;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::size_t m_received = 0;
    std::size_t m_firstWrong = c_none;
};

TEST_F(TcpSocketTest, ABlockedUserStopsTheReaderWhichResumesWithNothingLostOrReordered) {
    constexpr std::size_t c_bound = ObNet::TcpSocket::c_maxReceivedWaiting;
    // More than the kernel and the bound can hold together: the writer must stall.
    const std::size_t total = KernelBuffersMax() + c_bound + (std::size_t{4} << 20);
    WritingPeer peer;
    ASSERT_NE(peer.Port(), 0);
    std::unique_ptr<StreamReader> reader;
    m_thread.Run([&] {
        reader = std::make_unique<StreamReader>(m_thread.Get());
        reader->m_socket.ConnectToHost(HostAddr(HostAddr::LoopbackV4, peer.Port()));
    });
    ASSERT_TRUE(reader->m_connected.Wait());
    ASSERT_TRUE(peer.Accept());

    auto gate = std::make_shared<Testing::Latch>();
    iCore::MsgThreadFn(m_thread.Get(), [gate] { gate->Wait(); });  // the user's thread is busy
    std::future<std::size_t> stalledAt = peer.StalledAt();
    std::future<std::size_t> written = peer.Written();
    peer.Write(total);

    ASSERT_TRUE(Testing::Eventually([&] { return reader->m_socket.ReceivedWaiting() > c_bound; }));
    ASSERT_EQ(stalledAt.wait_for(NetTest::c_patience), std::future_status::ready);
    EXPECT_LT(stalledAt.get(), total) << "the writer never had to wait";
    const std::size_t waiting = reader->m_socket.ReceivedWaiting();
    EXPECT_GT(waiting, c_bound);
    EXPECT_LE(waiting, c_bound + 4096) << "reading went on past the bound";

    gate->Open();
    peer.Resume();
    ASSERT_EQ(written.wait_for(NetTest::c_patience), std::future_status::ready);
    EXPECT_EQ(written.get(), total);
    ASSERT_TRUE(reader->WaitForBytes(total));
    EXPECT_EQ(reader->FirstWrongByte(), StreamReader::c_none);
    EXPECT_EQ(reader->m_socket.ReceivedWaiting(), 0u);
    m_thread.Run([&] { reader.reset(); });
}

}  // namespace

namespace {

// The texts of the records of the process's log while it lives.
class LogLines {
public:
    LogLines() {
        ObLog::Instance().ChangeDirections([this](ObLogV2::LogDirections& dirs) {
            dirs.Add({"test-lines", std::make_shared<TextFormatter>(), std::make_shared<Device>(m_lines)});
        });
    }
    ~LogLines() {
        ObLog::Instance().ChangeDirections(
            [](ObLogV2::LogDirections& dirs) { static_cast<void>(dirs.Remove("test-lines")); });
    }

    NetTest::EventList<std::wstring> m_lines;

private:
    struct TextFormatter : ObLogV2::IFormatter {
        std::wstring Format(const ObLogV2::LogRecord& record) override { return record.Text(); }
        std::wstring Header() override { return {}; }
        std::wstring Footer() override { return {}; }
        std::wstring Info() override { return {}; }
    };
    struct Device : ObLogV2::IOutputDevice {
        explicit Device(NetTest::EventList<std::wstring>& lines) : m_lines(lines) {}
        void Write(const std::wstring& line) override { m_lines.Add(line); }
        std::wstring Info() override { return {}; }
        NetTest::EventList<std::wstring>& m_lines;
    };
};

// Lowers the soft limit of open descriptors so that no new one can be made, and restores it.
class NoMoreDescriptors {
public:
    NoMoreDescriptors() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = LowestFreeDescriptor();
        m_ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoMoreDescriptors() { Restore(); }
    void Restore() { static_cast<void>(setrlimit(RLIMIT_NOFILE, &m_saved)); }
    bool Ok() const { return m_ok; }

private:
    // The lowest free descriptor: a new one would get it, and the limit refuses it.
    static rlim_t LowestFreeDescriptor() {
        const Platform::UniqueFd probe(dup(0));
        return static_cast<rlim_t>(probe.Get());
    }

    rlimit m_saved{};
    bool m_ok = false;
};

// UndefinedBehaviorSanitizer checks a polymorphic object's vtable the first time it meets
// that vtable with that static type, and it learns whether the vtable is readable by
// writing it into a pipe it opens for the purpose: with no descriptor left the pipe fails,
// and a live object (the log's format buffer) is reported as having an invalid vptr. Spare
// descriptors cannot be kept for it: the accept would take them first. But it remembers
// each pair it has checked, so the test writes a record of the same shape as the failed
// accept's (node, tag, argument types) while descriptors are still free; the checks of the
// failure's own record then need none. In other builds this is one more log record.
bool RehearseTheAcceptFailureRecord(LogLines& log) {
    const std::string reason = boost::system::error_code(EMFILE, boost::system::system_category()).message();
    ObNet::NetThread::Instance()->Log().Add(ObLogV2::TagWarning(), "Rehearsal of a failed accept: {}; {} ms", reason,
                                            std::chrono::milliseconds(100).count());
    return log.m_lines.WaitFor([](const std::vector<std::wstring>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::wstring& line) {
            return line.starts_with(L"Rehearsal of a failed accept: ");
        });
    });
}

TEST_F(TcpSocketTest, AcceptingGoesOnAfterRunningOutOfDescriptors) {
    const HostAddr local = Listen(m_listener, HostAddr(HostAddr::LoopbackV4, 0));
    LogLines log;
    ASSERT_TRUE(RehearseTheAcceptFailureRecord(log));
    // The same for the task of the thread's blocked calls (see above): the thread lets go of
    // Listen's task after its caller has gone on, so it could meet the check with no
    // descriptor left. The thread runs one call after the other, so once this call has run
    // it has destroyed Listen's task, and the check is done while descriptors are free.
    m_thread.Run([] {});
    // The client's descriptor exists before the limit drops; only the accept needs a new one.
    Platform::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.Valid());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(local.port));
    {
        NoMoreDescriptors limit;
        ASSERT_TRUE(limit.Ok());
        ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        // The accept fails for want of a descriptor: logged, nothing reported to the user.
        ASSERT_TRUE(log.m_lines.WaitFor([](const std::vector<std::wstring>& lines) {
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::wstring& line) { return line.starts_with(L"TCP accept failed: "); });
        }));
        EXPECT_TRUE(m_listener->m_accepted.Snapshot().empty());
    }
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(1));
    EXPECT_TRUE(m_listener->m_errors.Snapshot().empty());
    // And the listener still takes new connections.
    m_client = Connect(local);
    ASSERT_TRUE(m_listener->m_accepted.WaitForCount(2));
}

}  // namespace

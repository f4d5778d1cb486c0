// TCP throughput over one loopback connection: our sockets (the sender and the receiver on
// message threads of their own, each socket's I/O on its owner's thread, and for comparison
// on the network thread) side by side with a bare boost::asio loop doing the same on one
// thread. Both hand over windows of 1 MiB (ours as
// one send, theirs as one gathered write of 16 buffers of 64 KiB), the next window once the
// previous one has gone out, and read 4096 bytes at a time (the chunk our sockets deliver).
// Prints MB/s of both, ours/theirs, the shape of each side and the machine it ran on.
//
// Usage: TcpThroughput [megabytes per run, default 256]

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "ObNet/NetThread.h"
#include "ObNet/TcpSocket.h"
#include "ObNet/TcpSocketServer.h"
#include "Platform/Thread.h"
#include "Utils/ByteArray.h"
#include "Utils/SafeRef.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadFn.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t c_sendSize = 64 * 1024;
constexpr std::size_t c_window = 16;  // buffers of a window: 1 MiB in flight
constexpr std::size_t c_readSize = 4096;
constexpr int c_repeats = 3;

double MegabytesPerSecond(std::uint64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(elapsed).count();
}

// --- ours ---

[[noreturn]] void Fail(const char* side, const ObNet::SocketError& error) {
    std::fprintf(stderr, "%s: connection failed: %ls (%d)\n", side, error.m_text.c_str(), error.m_code);
    std::abort();
}

// Counts what arrives; tells the measuring thread when everything did.
class Receiver : public Utils::SafeRefServer, public ObNet::ITcpServerToUser, public ObNet::ITcpSocketToUser {
public:
    Receiver(iCore::MsgThread& thread, std::uint64_t expected, ObNet::IoOn ioOn)
        : m_server(thread, Utils::SafeRef<ObNet::ITcpServerToUser>(this), ioOn), m_expected(expected) {
        if (!m_server.Listen(ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0))) std::abort();
        m_addr = m_server.LocalHostInf();
    }
    ~Receiver() override { m_socket.reset(); }

    void NewConnection(boost::shared_ptr<ObNet::TcpSocket> socket) override {
        m_socket = socket;
        m_socket->SetUser(Utils::SafeRef<ObNet::ITcpSocketToUser>(this));
    }
    void ServerError(ObNet::TcpError /*error*/) override { std::abort(); }
    void Connected(const ObNet::SocketIdBase* /*id*/) override {}
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override {
        m_received += data->m_data.Size();
        if (m_received == m_expected) m_done.set_value();
    }
    void Error(boost::shared_ptr<ObNet::SocketError> error) override {
        if (m_received < m_expected) Fail("receiver", *error);  // the sender's end comes after the last byte
    }

    ObNet::HostAddr m_addr;
    std::promise<void> m_done;

private:
    ObNet::TcpSocketServer m_server;
    boost::shared_ptr<ObNet::TcpSocket> m_socket;
    std::uint64_t m_expected;
    std::uint64_t m_received = 0;
};

// Keeps one window handed over: the next each time the previous one has gone out. One send
// a window: "every queued send has completed" may come while later sends of the same
// window are still on their way to the network thread, so several sends would let more
// than a window be in flight.
class Sender : public Utils::SafeRefServer, public ObNet::ITcpSocketToUser {
public:
    Sender(iCore::MsgThread& thread, std::uint64_t total, ObNet::IoOn ioOn)
        : m_socket(thread, Utils::SafeRef<ObNet::ITcpSocketToUser>(this), ioOn),
          m_window(c_window * c_sendSize, 0x5A, 0),
          m_left(total / (c_window * c_sendSize)) {}
    ~Sender() override { m_socket.Disconnect(); }

    void Start(const ObNet::HostAddr& to) { m_socket.ConnectToHost(to); }

    void Connected(const ObNet::SocketIdBase* /*id*/) override { SendWindow(); }
    void DataSent(const ObNet::SocketIdBase* /*id*/) override { SendWindow(); }
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> /*data*/) override {}
    void Error(boost::shared_ptr<ObNet::SocketError> error) override { Fail("sender", *error); }

private:
    void SendWindow() {
        if (m_left == 0) return;
        --m_left;
        m_socket.SendData(m_window);
    }

    ObNet::TcpSocket m_socket;
    Utils::ByteArray m_window;
    std::uint64_t m_left;  // windows
};

double Ours(std::uint64_t total, ObNet::IoOn ioOn) {
    iCore::MsgThread receiverThread("BenchRecv", Platform::Thread::Priority::Normal, true, false);
    iCore::MsgThread senderThread("BenchSend", Platform::Thread::Priority::Normal, true, false);
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<Sender> sender;
    iCore::MsgThreadFnBlocked(receiverThread, [&] { receiver = std::make_unique<Receiver>(receiverThread, total, ioOn); });
    std::future<void> done = receiver->m_done.get_future();
    const auto start = Clock::now();
    iCore::MsgThreadFnBlocked(senderThread, [&] {
        sender = std::make_unique<Sender>(senderThread, total, ioOn);
        sender->Start(receiver->m_addr);
    });
    done.wait();
    const auto elapsed = Clock::now() - start;
    iCore::MsgThreadFnBlocked(senderThread, [&] { sender.reset(); });
    iCore::MsgThreadFnBlocked(receiverThread, [&] { receiver.reset(); });
    return MegabytesPerSecond(total, elapsed);
}

// --- theirs ---

using boost::asio::ip::tcp;

double Theirs(std::uint64_t total) {
    boost::asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket server(context);
    tcp::socket client(context);
    const std::string chunk(c_sendSize, '\x5A');
    std::string readBuffer(c_readSize, '\0');
    std::uint64_t sent = 0;
    std::uint64_t received = 0;

    // The window as one gathered write: asio takes one write at a time on a socket.
    std::vector<boost::asio::const_buffer> window;
    std::function<void()> writeNext = [&] {
        window.clear();
        for (std::uint64_t left = total - sent; window.size() < c_window && left >= c_sendSize; left -= c_sendSize) {
            window.push_back(boost::asio::buffer(chunk));
        }
        if (window.empty()) return;
        boost::asio::async_write(client, window, [&](const boost::system::error_code& ec, std::size_t n) {
            if (ec) std::abort();
            sent += n;
            writeNext();
        });
    };
    std::function<void()> readNext = [&] {
        server.async_read_some(boost::asio::buffer(readBuffer), [&](const boost::system::error_code& ec, std::size_t n) {
            if (ec) std::abort();
            received += n;
            if (received < total) readNext();
        });
    };
    const auto start = Clock::now();
    acceptor.async_accept(server, [&](const boost::system::error_code& ec) {
        if (ec) std::abort();
        readNext();
    });
    client.async_connect(acceptor.local_endpoint(), [&](const boost::system::error_code& ec) {
        if (ec) std::abort();
        writeNext();
    });
    context.run();
    return MegabytesPerSecond(total, Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
    if (argc > 2 || megabytes <= 0 || megabytes > 65536) {
        std::fprintf(stderr, "usage: TcpThroughput [megabytes per run, 1 .. 65536]\n");
        return 2;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
    double ours = 0;
    double oursNet = 0;
    double theirs = 0;
    for (int i = 0; i < c_repeats; ++i) {
        ours = std::max(ours, Ours(total, ObNet::IoOn::OwnerThread));
        theirs = std::max(theirs, Theirs(total));
        oursNet = std::max(oursNet, Ours(total, ObNet::IoOn::NetThread));
    }
    std::printf("TCP throughput, one loopback connection, %zu KiB windows, %ld MB per run, best of %d\n",
                c_window * c_sendSize / 1024, megabytes, c_repeats);
    std::printf("ours   %9.1f MB/s\ntheirs %9.1f MB/s (bare boost::asio, one thread)\nours/theirs %.2f\n", ours,
                theirs, ours / theirs);
    std::printf("ours with the I/O on the network thread %9.1f MB/s, ours/theirs %.2f\n", oursNet, oursNet / theirs);
    std::printf("shapes: ours   asynchronous sender and receiver, each on a message thread of its own that runs its "
                "socket's I/O (2 threads; with the I/O on the network thread 3); %zu KiB in flight at most\n"
                "        theirs asynchronous writer and reader on one io_context thread (1 thread); %zu KiB in "
                "flight at most\n",
                c_window * c_sendSize / 1024, c_window * c_sendSize / 1024);
    BenchEnv::PrintMachine();
    return 0;
}

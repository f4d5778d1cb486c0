// TCP sockets whose I/O runs on their owner's message thread: the events their users get,
// in order and with their texts, are those of sockets on the network thread, and none of
// it needs the network thread.

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "ObNet/NetThread.h"
#include "Support/Latch.h"
#include "TcpTestPeers.h"
#include "iCore/MsgThreadFn.h"

namespace {

using NetTest::Conn;
using NetTest::ConnLog;
using NetTest::Listener;
using ObNet::HostAddr;
using ObNet::IoOn;

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
    return bytes;
}

// The events without the ends of sends, each run of "data" told once: how the bytes were
// cut, and when a send's end came amid them, is the kernel's.
std::vector<std::string> Runs(const std::vector<std::string>& events) {
    std::vector<std::string> runs;
    for (const std::string& event : events) {
        if (event == "sent") continue;
        if (runs.empty() || event != "data" || runs.back() != "data") runs.push_back(event);
    }
    return runs;
}

class TcpOnEitherThread : public testing::TestWithParam<IoOn> {
protected:
    NetTest::TestThread m_thread;
};

TEST_P(TcpOnEitherThread, AnEchoAndThePeersEndGiveTheSameEventsAndTexts) {
    const std::string bytes = Pattern(200000, 3);
    std::unique_ptr<Listener> listener;
    std::unique_ptr<Conn> client;
    std::shared_ptr<ConnLog> accepted;
    HostAddr local;
    m_thread.Run([&] {
        listener = std::make_unique<Listener>(m_thread.Get(), GetParam());
        listener->m_echo = true;
        if (listener->m_server->Listen(HostAddr(HostAddr::LoopbackV4, 0))) local = listener->m_server->LocalHostInf();
        client = std::make_unique<Conn>(m_thread.Get(), std::make_shared<ConnLog>(), GetParam());
        client->m_socket->ConnectToHost(local);
    });
    ASSERT_NE(local.port, 0);
    ASSERT_TRUE(client->m_log->WaitFor("connected"));
    ASSERT_TRUE(listener->m_accepted.WaitForCount(1));
    accepted = listener->m_accepted.Snapshot().at(0);
    HostAddr clientLocal, clientPeer, acceptedLocal, acceptedPeer;
    m_thread.Run([&] {
        client->m_socket->SendData(Utils::ByteArray(bytes.data(), bytes.size(), 0));
        clientLocal = client->m_socket->LocalHostInf();
        clientPeer = client->m_socket->PeerHostInf();
        acceptedLocal = listener->m_conns.at(0)->m_socket->LocalHostInf();
        acceptedPeer = listener->m_conns.at(0)->m_socket->PeerHostInf();
    });
    EXPECT_EQ(clientPeer, local);
    EXPECT_EQ(acceptedLocal, clientPeer);
    EXPECT_EQ(acceptedPeer, clientLocal);
    ASSERT_TRUE(client->m_log->WaitForBytes(bytes.size()));
    m_thread.Run([&] { listener.reset(); });

    const std::string eof = "error " + std::to_string(boost::asio::error::eof);
    ASSERT_TRUE(client->m_log->WaitFor(eof));
    EXPECT_EQ(client->m_log->Received(), bytes);
    EXPECT_LE(client->m_log->MaxChunk(), 4096u);
    EXPECT_EQ(Runs(client->m_log->m_events.Snapshot()), (std::vector<std::string>{"connected", "data", eof}));
    EXPECT_EQ(client->m_log->Count("sent"), 1u);
    EXPECT_EQ(client->m_log->m_lastError->m_text, L"End of file");
    EXPECT_EQ(accepted->Received(), bytes);
    EXPECT_EQ(Runs(accepted->m_events.Snapshot()), std::vector<std::string>{"data"});
    m_thread.Run([&] { client.reset(); });
}

TEST_P(TcpOnEitherThread, ARefusedConnectAndAFullSendQueueGiveTheSameErrors) {
    const NetTest::LoopbackPeer silent(4096);  // listens, never reads
    const NetTest::RefusingPort refused;
    ASSERT_NE(silent.Port(), 0);
    ASSERT_NE(refused.m_port, 0);
    std::unique_ptr<Conn> client;
    m_thread.Run([&] {
        client = std::make_unique<Conn>(m_thread.Get(), std::make_shared<ConnLog>(), GetParam());
        client->m_socket->ConnectToHost(HostAddr(HostAddr::LoopbackV4, refused.m_port));
    });
    const std::string refusedEvent = "error " + std::to_string(ECONNREFUSED);
    ASSERT_TRUE(client->m_log->WaitFor(refusedEvent));
    EXPECT_EQ(client->m_log->m_lastError->m_text, L"Connection refused");

    // Chunks of 16 KiB against a bound of 4: the queue holds exactly the bound when one is refused.
    constexpr std::size_t c_chunk = 16 * 1024;
    const std::string chunk = Pattern(c_chunk, 5);
    m_thread.Run([&] {
        client->m_socket->SetMaxQueuedBytes(4 * c_chunk);
        client->m_socket->ConnectToHost(HostAddr(HostAddr::LoopbackV4, silent.Port()));
    });
    ASSERT_TRUE(client->m_log->WaitFor("connected"));
    bool connected = true;
    // Far more than the kernel's buffers of a connection whose peer does not read.
    for (std::size_t sent = 0; connected && sent < (std::size_t{256} << 20); sent += c_chunk) {
        m_thread.Run([&] {
            connected = client->m_socket->IsConnected();
            if (connected) client->m_socket->SendData(Utils::ByteArray(chunk.data(), chunk.size(), 0));
        });
    }
    ASSERT_TRUE(client->m_log->WaitFor("error -1"));
    EXPECT_EQ(Runs(client->m_log->m_events.Snapshot()),
              (std::vector<std::string>{refusedEvent, "connected", "error -1"}));
    EXPECT_EQ(client->m_log->m_lastError->m_text, L"Send queue is full (65536 bytes wait to be sent)");
    m_thread.Run([&] { client.reset(); });
}

// Sends made in one turn of the owner's thread queue behind the first and go out gathered,
// many to a write: every byte arrives once and in order, and the bytes that were queued
// leave the bound free again (five turns of nearly the bound each).
TEST_P(TcpOnEitherThread, BurstsOfSmallSendsArriveWholeAndInOrder) {
    std::unique_ptr<Listener> listener;
    std::unique_ptr<Conn> client;
    HostAddr local;
    m_thread.Run([&] {
        listener = std::make_unique<Listener>(m_thread.Get(), GetParam());
        if (listener->m_server->Listen(HostAddr(HostAddr::LoopbackV4, 0))) local = listener->m_server->LocalHostInf();
        client = std::make_unique<Conn>(m_thread.Get(), std::make_shared<ConnLog>(), GetParam());
        client->m_socket->SetMaxQueuedBytes(64 * 1024);
        client->m_socket->ConnectToHost(local);
    });
    ASSERT_NE(local.port, 0);
    ASSERT_TRUE(client->m_log->WaitFor("connected"));
    ASSERT_TRUE(listener->m_accepted.WaitForCount(1));
    const std::shared_ptr<ConnLog> accepted = listener->m_accepted.Snapshot().at(0);
    std::string all;
    for (unsigned turn = 0; turn < 5; ++turn) {
        m_thread.Run([&] {
            std::size_t queued = 0;
            // Sizes from 1 to 397 bytes, over 300 sends: several writes' worth of blocks.
            for (unsigned i = 0; queued < 60000; ++i) {
                const std::string part = Pattern(1 + (i * 37 + turn) % 397, i + turn);
                queued += part.size();
                all += part;
                client->m_socket->SendData(Utils::ByteArray(part.data(), part.size(), 0));
            }
        });
        ASSERT_TRUE(accepted->WaitForBytes(all.size())) << "turn " << turn;
    }
    EXPECT_EQ(accepted->Received(), all);
    EXPECT_EQ(client->m_log->Count("error -1"), 0u);
    m_thread.Run([&] {
        client.reset();
        listener.reset();
    });
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpOnEitherThread, testing::Values(IoOn::NetThread, IoOn::OwnerThread),
                         [](const testing::TestParamInfo<IoOn>& info) {
                             return info.param == IoOn::NetThread ? "NetThread" : "OwnerThread";
                         });

// With the network thread held up the whole time, sockets on their owner's thread still
// listen, connect, accept, carry bytes both ways and end: nothing of theirs runs there.
TEST(TcpOwnerThread, NeedsNoNetworkThread) {
    NetTest::TestThread thread;
    auto gate = std::make_shared<Testing::Latch>();
    ObNet::NetThread::Instance()->Post([gate] { gate->Wait(); });
    std::unique_ptr<Listener> listener;
    std::unique_ptr<Conn> client;
    NetTest::EventList<std::string> steps;
    iCore::MsgThreadFn(thread.Get(), [&] {
        listener = std::make_unique<Listener>(thread.Get(), IoOn::OwnerThread);
        listener->m_echo = true;
        if (!listener->m_server->Listen(HostAddr(HostAddr::LoopbackV4, 0))) return;
        client = std::make_unique<Conn>(thread.Get(), std::make_shared<ConnLog>(), IoOn::OwnerThread);
        client->m_socket->ConnectToHost(listener->m_server->LocalHostInf());
        steps.Add("made");
    });
    const bool made = steps.WaitForCount(1);
    const bool connected = made && client->m_log->WaitFor("connected");
    if (connected) iCore::MsgThreadFn(thread.Get(), [&] { client->m_socket->SendData(Utils::ByteArray(std::string("ping"))); });
    const bool echoed = connected && client->m_log->WaitForBytes(4);
    gate->Open();
    EXPECT_TRUE(made);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(echoed);
    thread.Run([&] {
        client.reset();
        listener.reset();
    });
}

// Each socket on its owner's thread counts itself in the thread's own context for as long as
// it lives (the thread's loop looks for more ready completions only with several of them);
// sockets on the network thread count nowhere.
TEST(TcpOwnerThread, SocketsCountThemselvesInTheirThreadsContext) {
    NetTest::TestThread thread;
    thread.Run([&] {
        const std::shared_ptr<AsioUtils::OwnIoContext> io = thread.Get().IoContext();
        EXPECT_FALSE(io->SeveralSockets());
        auto first = std::make_unique<Conn>(thread.Get(), std::make_shared<ConnLog>(), IoOn::OwnerThread);
        auto onNetThread = std::make_unique<Conn>(thread.Get(), std::make_shared<ConnLog>(), IoOn::NetThread);
        EXPECT_FALSE(io->SeveralSockets()) << "one of its own, one on the network thread";
        auto second = std::make_unique<Conn>(thread.Get(), std::make_shared<ConnLog>(), IoOn::OwnerThread);
        EXPECT_TRUE(io->SeveralSockets());
        first.reset();
        EXPECT_FALSE(io->SeveralSockets());
        second.reset();
        onNetThread.reset();
    });
}

}  // namespace

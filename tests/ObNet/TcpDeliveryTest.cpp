// How received bytes reach a TCP socket's user: reads that come while the user is busy,
// a user that disconnects or throws amid them, and what a read costs the network thread.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

#include "ObNet/BlockedCall.h"
#include "ObNet/NetThread.h"
#include "ObNet/TcpSocketImpl.h"
#include "Support/HeapMeter.h"
#include "Support/Latch.h"
#include "TcpTestPeers.h"
#include "iCore/MsgProcessor.h"
#include "iCore/MsgThreadFn.h"

namespace {

using ObNet::HostAddr;

// A socket's user that notes each event with the ordinal of the message it came in.
class Recorder : public Utils::SafeRefServer, public ObNet::ITcpSocketToUser {
public:
    enum class OnData { Keep, Disconnect, Throw };

    struct Noted {
        std::string m_event;
        std::int32_t m_message;
    };

    explicit Recorder(iCore::MsgThread& thread)
        : m_socket(std::make_unique<ObNet::TcpSocket>(thread, Utils::SafeRef<ObNet::ITcpSocketToUser>(this))),
          m_thread(thread) {}
    ~Recorder() override { m_socket.reset(); }

    void Connected(const ObNet::SocketIdBase* /*id*/) override { Note("connected"); }
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(reinterpret_cast<const char*>(data->m_data.Data()), data->m_data.Size());
        }
        Note("data");
        if (m_onData == OnData::Disconnect) m_socket->Disconnect();
        if (m_onData == OnData::Throw) throw std::runtime_error("user");
    }
    void Error(boost::shared_ptr<ObNet::SocketError> error) override { Note("error " + std::to_string(error->m_code)); }

    std::string Received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    bool WaitForBytes(std::size_t count) {
        return m_events.WaitFor([&](const std::vector<Noted>&) { return Received().size() >= count; });
    }
    bool WaitFor(const std::string& event) {
        return m_events.WaitFor([&](const std::vector<Noted>& events) {
            for (const Noted& noted : events) {
                if (noted.m_event == event) return true;
            }
            return false;
        });
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Noted& noted : m_events.Snapshot()) names.push_back(noted.m_event);
        return names;
    }

    NetTest::EventList<Noted> m_events;
    OnData m_onData = OnData::Keep;  // set before the data comes
    std::unique_ptr<ObNet::TcpSocket> m_socket;

private:
    void Note(const std::string& event) { m_events.Add(Noted{event, m_thread.GetStats().msgProcessed}); }

    iCore::MsgThread& m_thread;
    mutable std::mutex m_mutex;
    std::string m_received;
};

// Takes every exception that leaves a message of the thread it watches.
class Absorber : public Utils::SafeRefServer, public iCore::IMsgProcessorErrorHook {
public:
    void OnMsgException(const std::exception& /*e*/, iCore::MsgBase* /*pMsg*/, bool& handled) override {
        handled = true;
    }
};

// A raw loopback peer and the user of the socket connected to it.
struct Link {
    NetTest::LoopbackPeer m_peer{0};
    std::unique_ptr<Recorder> m_user;
};

// Counts the allocations that the network thread makes while it lives.
class NetThreadHeapMeter {
public:
    NetThreadHeapMeter() {
        ObNet::BlockedCall<bool>(m_net, [this] {
            m_meter = std::make_unique<Testing::HeapMeter>();
            return true;
        });
    }
    ~NetThreadHeapMeter() {
        ObNet::BlockedCall<bool>(m_net, [this] {
            m_meter.reset();
            return true;
        });
    }

    std::int64_t Allocations() const {
        return ObNet::BlockedCall<std::int64_t>(m_net, [this] { return m_meter->Allocations(); });
    }

private:
    Utils::SafeRef<ObNet::NetThread> m_net = ObNet::NetThread::Instance();
    std::unique_ptr<Testing::HeapMeter> m_meter;  // made, read and destroyed on the network thread
};

class TcpDeliveryTest : public testing::Test {
protected:
    // Connects a socket on the test thread to the link's peer.
    bool Open(Link& link) {
        if (link.m_peer.Port() == 0) return false;
        m_thread.Run([&] {
            link.m_user = std::make_unique<Recorder>(m_thread.Get());
            link.m_user->m_socket->ConnectToHost(HostAddr(HostAddr::LoopbackV4, link.m_peer.Port()));
        });
        return link.m_user->WaitFor("connected") && link.m_peer.Accept();
    }
    void Close(Link& link) {
        m_thread.Run([&] { link.m_user.reset(); });
    }

    static bool PeerSends(Link& link, const std::string& bytes) {
        return send(link.m_peer.Conn(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // While the user's thread is busy: the peer sends the bytes and the network thread reads
    // them and passes them on (its step after the read has ended when a call there runs).
    static bool PeerSendsAndTheSocketReads(Link& link, const std::string& bytes, std::size_t waitingAfter) {
        return PeerSends(link, bytes) &&
               Testing::Eventually([&] { return link.m_user->m_socket->ReceivedWaiting() == waitingAfter; }) &&
               ObNet::BlockedCall<bool>(ObNet::NetThread::Instance(), [] { return true; });
    }
    // Keeps the user's thread busy until the gate opens.
    void Busy(const std::shared_ptr<Testing::Latch>& gate) {
        iCore::MsgThreadFn(m_thread.Get(), [gate] { gate->Wait(); });
    }

    Absorber m_absorber;  // outlives the thread that refers to it
    NetTest::TestThread m_thread;
};

TEST_F(TcpDeliveryTest, ReadsThatComeWhileTheUserIsBusyReachItInOneMessageAndInOrder) {
    Link link;
    ASSERT_TRUE(Open(link));
    auto gate = std::make_shared<Testing::Latch>();
    Busy(gate);
    std::string all;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string piece(100 + i, static_cast<char>('a' + i));
        all += piece;
        ASSERT_TRUE(PeerSendsAndTheSocketReads(link, piece, all.size())) << i;
    }
    ASSERT_EQ(shutdown(link.m_peer.Conn(), SHUT_WR), 0);
    gate->Open();

    const std::string eof = "error " + std::to_string(boost::asio::error::eof);
    ASSERT_TRUE(link.m_user->WaitFor(eof));
    EXPECT_EQ(link.m_user->Received(), all);
    std::vector<std::string> expected{"connected"};
    expected.insert(expected.end(), 8, "data");
    expected.push_back(eof);
    EXPECT_EQ(link.m_user->Names(), expected);
    // The user's thread was woken once for the reads, not once for each.
    const std::vector<Recorder::Noted> events = link.m_user->m_events.Snapshot();
    for (std::size_t i = 2; i <= 8; ++i) EXPECT_EQ(events.at(i).m_message, events.at(1).m_message) << i;
    Close(link);
}

TEST_F(TcpDeliveryTest, WhatAUserDoesAmidADeliveryActsAsIfEachEventHadComeAlone) {
    const std::string eof = "error " + std::to_string(boost::asio::error::eof);
    const struct {
        Recorder::OnData action;
        std::vector<std::string> events;
    } cases[] = {
        // Nothing more of the dropped connection.
        {Recorder::OnData::Disconnect, {"connected", "data"}},
        // A callback that throws (here taken by the thread's hook) loses none of the rest.
        {Recorder::OnData::Throw, {"connected", "data", "data", "data", eof}},
    };
    m_thread.Run([&] { m_thread.Get().Processor().AddErrorHook(Utils::SafeRef<iCore::IMsgProcessorErrorHook>(&m_absorber)); });
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        Link link;
        ASSERT_TRUE(Open(link));
        m_thread.Run([&] { link.m_user->m_onData = c.action; });
        auto gate = std::make_shared<Testing::Latch>();
        Busy(gate);
        for (std::size_t i = 1; i <= 3; ++i) ASSERT_TRUE(PeerSendsAndTheSocketReads(link, "abc", 3 * i)) << i;
        ASSERT_EQ(shutdown(link.m_peer.Conn(), SHUT_WR), 0);
        gate->Open();
        ASSERT_TRUE(link.m_user->WaitFor(c.events.back()));
        // What was queued before this has run when this runs; the end of file came before
        // it (it is the last event of the one case, and drops with the connection in the other).
        m_thread.Run([] {});
        EXPECT_EQ(link.m_user->Names(), c.events);
        Close(link);
    }
}

TEST_F(TcpDeliveryTest, AReadCostsTheNetworkThreadAtMostOneAllocation) {
    Link link;
    ASSERT_TRUE(Open(link));
    const std::string piece(ObNet::TcpSocketImpl::c_readChunk, 'x');
    std::size_t sent = 0;
    // One read at a time, each taken by the user before the next.
    const auto roundTrip = [&] {
        sent += piece.size();
        return PeerSends(link, piece) && link.m_user->WaitForBytes(sent);
    };
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(roundTrip());  // the records to read into are made

    const std::size_t eventsBefore = link.m_user->m_events.Snapshot().size();
    std::int64_t allocations = 0;
    {
        const NetThreadHeapMeter meter;
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(roundTrip()) << i;
        allocations = meter.Allocations();
    }
    const auto events = static_cast<std::int64_t>(link.m_user->m_events.Snapshot().size() - eventsBefore);
    // The one allocation is the message that wakes the user. Beside it only the growth of
    // the thread's message queue (a block per 64 messages) and, when the user was slow to
    // let go of a record, a fresh one (three allocations) in the few that a user who keeps
    // up leaves to reuse.
    const auto tolerance = events / 16 + 3 * static_cast<std::int64_t>(ObNet::TcpSocketImpl::c_fewRecords);
    EXPECT_LE(allocations, events + tolerance) << events << " reads";
    Close(link);
}

}  // namespace

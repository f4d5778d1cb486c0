/*
 * Exercises a UDP socket over the loopback interface: addressing, empty and oversized datagrams,
 * port conflicts and failed sends. The fixture creates, queries and destroys its peers inside
 * m_thread.Run, while the test body waits on the event lists that the socket's callbacks fill.
 * Each test binds first and then asks for the local address, because binding to port 0 leaves the
 * choice of port to the system. Results are read only after WaitForCount succeeds, since datagrams
 * and errors arrive asynchronously.
 */
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "NetTestUtils.h"
#include "ObNet/UdpSocket.h"
#include "Support/UdpReceiver.h"
#include "Utils/SafeRef.h"

namespace {

using ObNet::HostAddr;

// One UDP socket on the test thread and what it reported.
class UdpPeer : public iCore::MsgObject, public ObNet::IUdpSocketToUser {
public:
    explicit UdpPeer(iCore::MsgThread& thread)
        : MsgObject(thread, NotOwned), m_socket(thread, Utils::SafeRef<ObNet::IUdpSocketToUser>(this)) {}

    // Keeping the shared pointer lets the test body examine the datagram after the callback has
    // returned.
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override { m_data.Add(data); }
    void Error(boost::shared_ptr<ObNet::SocketError> error) override { m_errors.Add(error); }

    ObNet::UdpSocket m_socket;
    NetTest::EventList<boost::shared_ptr<ObNet::SocketData>> m_data;
    NetTest::EventList<boost::shared_ptr<ObNet::SocketError>> m_errors;
};

class UdpSocketTest : public testing::Test {
protected:
    // The peer is returned even when Bind fails; only the optional flag tells the two outcomes
    // apart. The lambda writes to locals by reference, so this relies on Run returning after the
    // lambda has finished.
    std::unique_ptr<UdpPeer> MakeBound(const HostAddr& local, bool* bound = nullptr) {
        std::unique_ptr<UdpPeer> peer;
        m_thread.Run([&] {
            peer = std::make_unique<UdpPeer>(m_thread.Get());
            const bool ok = peer->m_socket.Bind(local);
            if (bound != nullptr) *bound = ok;
        });
        return peer;
    }
    HostAddr LocalOf(UdpPeer& peer) {
        HostAddr addr;
        m_thread.Run([&] { addr = peer.m_socket.LocalHostInf(); });
        return addr;
    }
    void Destroy(std::unique_ptr<UdpPeer>& peer) {
        m_thread.Run([&] { peer.reset(); });
    }
    // Runs after a failed ASSERT too, so peers are still destroyed on their own thread. A peer
    // that was never made is null, and resetting it does nothing.
    void TearDown() override {
        for (auto* p : {&m_a, &m_b}) Destroy(*p);
    }

    // Declared before the peers, hence destroyed after them.
    NetTest::TestThread m_thread;
    std::unique_ptr<UdpPeer> m_a;
    std::unique_ptr<UdpPeer> m_b;
};

TEST_F(UdpSocketTest, DatagramCarriesTheSendersAddressAndTheReceiversId) {
    m_a = MakeBound(HostAddr(HostAddr::LoopbackV4, 0));
    m_b = MakeBound(HostAddr(HostAddr::LoopbackV4, 0));
    const HostAddr aLocal = LocalOf(*m_a);
    const HostAddr bLocal = LocalOf(*m_b);
    EXPECT_EQ(aLocal.address.host, "127.0.0.1");
    EXPECT_NE(aLocal.port, 0);

    m_thread.Run([&] { m_a->m_socket.SendData(Utils::ByteArray(std::string("hello")), bLocal); });
    ASSERT_TRUE(m_b->m_data.WaitForCount(1));
    const auto data = m_b->m_data.Snapshot().at(0);
    // The two are equal because the sender is bound to loopback itself; with a wildcard bind its
    // local address would read 0.0.0.0.
    EXPECT_EQ(data->m_peer, aLocal);
    EXPECT_EQ(data->m_id, m_b->m_socket.Id());
    EXPECT_EQ(data->m_data, Utils::ByteArray(std::string("hello")));
    EXPECT_TRUE(m_a->m_errors.Snapshot().empty());
}

TEST_F(UdpSocketTest, EmptyDatagramIsEmptyNotNullAndALongOneIsCutTo6144Bytes) {
    m_b = MakeBound(HostAddr(HostAddr::LoopbackV4, 0));
    const HostAddr bLocal = LocalOf(*m_b);
    Testing::UdpReceiver sender;
    std::string big(10000, '\0');
    // Neighbouring bytes differ (0, 7, 14, ...; index 37 wraps to 3), so a shifted or misplaced
    // piece would not compare equal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(sender.SendTo(static_cast<std::uint16_t>(bLocal.port), ""));
    ASSERT_TRUE(sender.SendTo(static_cast<std::uint16_t>(bLocal.port), big));
    // Shows that the tail of the long datagram is dropped: of 10000 bytes 6144 are kept, and the
    // other 3856 must not turn up as a message ahead of this one.
    ASSERT_TRUE(sender.SendTo(static_cast<std::uint16_t>(bLocal.port), "after"));

    ASSERT_TRUE(m_b->m_data.WaitForCount(3));
    const auto data = m_b->m_data.Snapshot();
    EXPECT_FALSE(data[0]->m_data.IsNull());
    EXPECT_EQ(data[0]->m_data.Size(), 0u);
    EXPECT_EQ(data[0]->m_peer, HostAddr("127.0.0.1", sender.Port()));
    EXPECT_EQ(data[1]->m_data, Utils::ByteArray(big.data(), ObNet::UdpSocket::c_maxDatagram, 0));
    EXPECT_EQ(data[2]->m_data, Utils::ByteArray(std::string("after")));
    EXPECT_TRUE(m_b->m_errors.Snapshot().empty());
}

TEST_F(UdpSocketTest, AnyAddressBindsWithAChosenPortAndATakenPortIsRefused) {
    m_a = MakeBound(HostAddr(HostAddr::AnyV4, 0));
    const HostAddr aLocal = LocalOf(*m_a);
    EXPECT_EQ(aLocal.address.host, "0.0.0.0");
    EXPECT_NE(aLocal.port, 0);

    // Starts as true so that the check below passes only if Bind really reported failure.
    bool bound = true;
    // The wildcard address covers loopback too, so the same port clashes although the addresses
    // differ.
    m_b = MakeBound(HostAddr(HostAddr::LoopbackV4, aLocal.port), &bound);
    EXPECT_FALSE(bound);
}

TEST_F(UdpSocketTest, FailedSendIsReportedAndTheSocketStillReceives) {
    m_a = MakeBound(HostAddr(HostAddr::LoopbackV4, 0));
    const HostAddr aLocal = LocalOf(*m_a);
    // The broadcast option is never set, so a broadcast send fails.
    m_thread.Run([&] { m_a->m_socket.SendData(Utils::ByteArray(std::string("x")), HostAddr(HostAddr::BroadcastV4, 9)); });
    ASSERT_TRUE(m_a->m_errors.WaitForCount(1));
    const auto error = m_a->m_errors.Snapshot().at(0);
    EXPECT_EQ(error->m_id, m_a->m_socket.Id());
    EXPECT_NE(error->m_code, 0);
    EXPECT_FALSE(error->m_text.empty());

    // Sent only after the error was reported, so its arrival proves that the failed send did not
    // stop reception.
    Testing::UdpReceiver sender;
    ASSERT_TRUE(sender.SendTo(static_cast<std::uint16_t>(aLocal.port), "still here"));
    ASSERT_TRUE(m_a->m_data.WaitForCount(1));
    EXPECT_EQ(m_a->m_data.Snapshot().at(0)->m_data, Utils::ByteArray(std::string("still here")));
}

}  // namespace

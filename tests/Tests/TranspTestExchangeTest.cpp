// The throughput tool's packet exchange over a transport that only records what it is given.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "MediaBridgeControl/MbcTransport.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Tests/TranspTests/TranspTestExchange.h"
#include "Tests/TranspTests/TranspTestPacket.h"
#include "Tests/TranspTests/TranspTestSession.h"

namespace {

using namespace TranspTests;

// Keeps the packets in the order they were sent and delivers none, so a peer exists only where a
// test calls OnPacket itself.
class RecordingTransp : public MediaBridgeControl::IMbcTransp {
public:
    void SendData(const Utils::ByteArray& data) override { m_sent.push_back(data); }
    MediaBridgeControl::TranspStateInfo GetTranspInfo() override { return {}; }
    void Disconnect(bool) override {}

    std::vector<Utils::ByteArray> m_sent;
};

// A confirmation of -1 says that nothing has been received yet. With the default payload a packet
// is 520 bytes: 8 of header and 512 of data.
Utils::ByteArray DataPacket(std::int32_t num, std::int32_t conf, std::uint64_t payload = 512) {
    return MakePacket(Header{num, conf}, payload);
}

// A packet that doesn't parse marks the test as failed but lets it go on with a default header, so
// the optional is never read while empty.
Header HeaderOf(const Utils::ByteArray& packet) {
    const auto info = ParsePacket(packet);
    EXPECT_TRUE(info.has_value());
    return info ? info->m_header : Header{};
}

struct TranspTestExchange : ::testing::Test {
    ObLogV2::Log m_log{ObLog::Root(), "TranspTestExchange", ObLogV2::CtorMode::Generator, ObLogV2::ChildrenDetach::Forbid};
    RecordingTransp m_transp;
};

// Without a peer a session sends one window, numbered from 0, and stops; the payload size
// sets the packet size (0: header only).
TEST_F(TranspTestExchange, WithoutAPeerSendsEightDataPacketsThenStops) {
    for (const std::uint64_t payload : {std::uint64_t(512), std::uint64_t(0)}) {
        SCOPED_TRACE(payload);
        // Both rounds use the fixture's one transport, so the packets of the round before must go
        // first.
        m_transp.m_sent.clear();
        Exchange ex(m_transp, payload, m_log);
        // The step limit ends the loop even if the window never shuts.
        int steps = 0;
        while (ex.SendNext() && steps < 100) ++steps;
        ASSERT_EQ(m_transp.m_sent.size(), 8u);
        for (std::size_t i = 0; i < m_transp.m_sent.size(); ++i) {
            const Utils::ByteArray& packet = m_transp.m_sent[i];
            ASSERT_EQ(packet.Size(), 8 + payload);
            EXPECT_EQ(HeaderOf(packet).m_num, static_cast<std::int32_t>(i));
            EXPECT_EQ(HeaderOf(packet).m_conf, -1);
            EXPECT_EQ(std::string(packet.Data() + 8, packet.Data() + packet.Size()), std::string(payload, 'x'));
        }
        EXPECT_EQ(ex.HowManyPacketsCanSend(), 0);
        EXPECT_EQ(ex.GetSession().m_send.Count(), 8u);
        // For 512 bytes of payload the sum is 8 * 520 = 4160, for none it is 8 * 8 = 64: headers
        // count as sent bytes.
        EXPECT_EQ(ex.GetSession().m_send.Sum(), static_cast<std::int64_t>(8 * (8 + payload)));
    }
}

// With its own window shut a peer confirms alone once four received packets wait; with
// the window open it leaves the confirmation to its next data packet.
TEST_F(TranspTestExchange, ConfirmsAloneOnlyWhenItsWindowIsShutAndMoreThanThreeWait) {
    Exchange ex(m_transp, 512, m_log);
    // Sends packets 0 to 7, which shuts the window, as the peer has confirmed none of them.
    while (ex.SendNext()) {
    }
    ASSERT_EQ(m_transp.m_sent.size(), 8u);
    for (std::int32_t num = 0; num < 3; ++num) {
        EXPECT_EQ(ex.OnPacket(DataPacket(num, -1)), Exchange::Recv::WindowShut);
        EXPECT_EQ(m_transp.m_sent.size(), 8u) << "after packet " << num;
    }
    // Packet 3 is the fourth to wait, one more than may, so a confirmation goes out alone: a bare
    // header with number -1 that confirms everything up to 3.
    EXPECT_EQ(ex.OnPacket(DataPacket(3, -1)), Exchange::Recv::WindowShut);
    ASSERT_EQ(m_transp.m_sent.size(), 9u);
    EXPECT_EQ(m_transp.m_sent.back().Size(), 8u);
    EXPECT_EQ(HeaderOf(m_transp.m_sent.back()).m_num, -1);
    EXPECT_EQ(HeaderOf(m_transp.m_sent.back()).m_conf, 3);
    // Only packet 4 waits now, since the confirmation just sent covered 0 to 3, so nothing is
    // sent.
    EXPECT_EQ(ex.OnPacket(DataPacket(4, -1)), Exchange::Recv::WindowShut);
    EXPECT_EQ(m_transp.m_sent.size(), 9u);

    // The peer confirms our packet 2: three places open, the next data packet confirms 4.
    EXPECT_EQ(ex.OnPacket(DataPacket(5, 2)), Exchange::Recv::WindowOpen);
    EXPECT_EQ(m_transp.m_sent.size(), 9u);
    // Packets 3 to 7 are still unconfirmed, and 8 - 5 leaves three places.
    EXPECT_EQ(ex.HowManyPacketsCanSend(), 3);
    ASSERT_TRUE(ex.SendNext());
    // The bare confirmation used up no number, so data goes on with 8 after 7. It carries 5, the
    // last number received.
    EXPECT_EQ(HeaderOf(m_transp.m_sent.back()).m_num, 8);
    EXPECT_EQ(HeaderOf(m_transp.m_sent.back()).m_conf, 5);
    EXPECT_EQ(ex.GetSession().m_recv.Count(), 6u);
    EXPECT_EQ(ex.GetSession().m_send.Count(), 10u);  // the confirmation-only packet counts too
}

TEST_F(TranspTestExchange, RefusesAPacketShorterThanItsHeader) {
    Exchange ex(m_transp, 512, m_log);
    // Seven bytes are one short of a header; such a packet must not enter the receive statistics.
    // The bare header below is complete and counts, even with -1 in both fields.
    EXPECT_EQ(ex.OnPacket(Utils::ByteArray(7, 0, 0)), Exchange::Recv::Short);
    EXPECT_TRUE(ex.GetSession().m_recv.Empty());
    EXPECT_EQ(ex.OnPacket(MakePacket(Header{-1, -1}, 0)), Exchange::Recv::WindowOpen);
    EXPECT_EQ(ex.GetSession().m_recv.Count(), 1u);
}

// Numbers never overflow a signed int: they wrap to 0, and distances count modulo 2^31.
TEST(TranspTestPacketNumbers, WrapAfterTheLargestIntAndCountModuloTwoToThe31) {
    // The state before the first packet is -1, so numbering starts at 0. The wrap after INT_MAX
    // also goes to 0 and not to a negative number, which keeps -1 free for packets that carry only
    // a confirmation.
    EXPECT_EQ(NextNum(-1), 0);
    EXPECT_EQ(NextNum(41), 42);
    EXPECT_EQ(NextNum(INT_MAX), 0);
    struct Case {
        std::int32_t from, to, distance;
    };
    // From INT_MAX - 2 to 4 there are two steps up to INT_MAX, one to 0 and four more, 7 in all.
    // Going from 5 to 4 is not -1 but almost the full circle, 2^31 - 1.
    for (const Case& c : {Case{-1, -1, 0}, Case{-1, 7, 8}, Case{3, 3, 0}, Case{INT_MAX, 0, 1},
                          Case{INT_MAX - 2, 4, 7}, Case{5, 4, INT_MAX}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        EXPECT_EQ(NumDistance(c.from, c.to), c.distance);
    }
}

// A byte stream cut anywhere gives the same packets.
TEST(TranspTestPacketStream, CutsTheSamePacketsWhereverTheStreamIsSplit) {
    // The packets take 13, 8 and 13 bytes. The header holds no length, so the reader is told the
    // payload size and must know from the number -1 that the middle packet has no payload.
    const std::vector<Utils::ByteArray> packets = {DataPacket(0, -1, 5), MakePacket(Header{-1, 0}, 0), DataPacket(1, 0, 5)};
    std::string stream;
    for (const auto& p : packets) stream.append(reinterpret_cast<const char*>(p.Data()), p.Size());
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        PacketStream reader(5);
        std::vector<Utils::ByteArray> got;
        for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut)}) {
            // A cut at either end of the stream leaves one piece empty, and that piece is not fed.
            if (piece.empty()) continue;
            for (auto& p : reader.Feed(Utils::ByteArray(piece.data(), piece.size(), 0))) got.push_back(p);
        }
        EXPECT_EQ(got, packets);
    }
    // Byte by byte even the headers arrive in parts, so the reader has to keep an unfinished
    // packet from one call to the next.
    PacketStream bytewise(5);
    std::vector<Utils::ByteArray> got;
    for (const char c : stream) {
        for (auto& p : bytewise.Feed(Utils::ByteArray(&c, 1, 0))) got.push_back(p);
    }
    EXPECT_EQ(got, packets);
}

TEST(TranspTestSession, ToStringGivesCountsSizesAndRates) {
    using namespace boost::posix_time;
    Session session;
    session.m_begin = ptime(boost::gregorian::date(2026, 1, 2), hours(12) + microseconds(1));
    // 100 * 520 = 52000 bytes are 50.8 Kbytes of 1024 bytes, and over 30 seconds that gives 1.7
    // Kbytes/sec.
    for (int i = 0; i < 100; ++i) session.m_send.Add(520);
    EXPECT_EQ(session.ToString(session.m_begin + seconds(30)),
              L"12:00:00.000001; lasts 00:00:30; send packs 100, total 50.8Kbytes, speed 1.7Kbytes/sec; recv (none)");
    // Under a millisecond counts as one.
    Session brief;
    brief.m_begin = session.m_begin;
    // 520 bytes in one millisecond are 520000 bytes/sec, or 507.8 Kbytes/sec; dividing by the real
    // 300 microseconds would give more than three times that.
    brief.m_recv.Add(520);
    EXPECT_EQ(brief.ToString(brief.m_begin + microseconds(300)),
              L"12:00:00.000001; lasts 00:00:00.000300; send (none); recv packs 1, total 520bytes, speed 507.8Kbytes/sec");
}

}  // namespace

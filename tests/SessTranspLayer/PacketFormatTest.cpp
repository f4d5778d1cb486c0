/*
 * Pins the packet format byte by byte, then drives the stream reader with whole, split, damaged
 * and oversized input. The table cases feed chunks and drain the reader after each one, comparing
 * the payloads, the bytes thrown away and the bytes still held. The later tests keep one reader
 * across several calls and bound the buffer capacity and the number of bytes it moves.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SessTranspLayer/StlPacketSerializer.h"
#include "StlBytes.h"

namespace {

using SessTranspLayer::StlCmd;
using SessTranspLayer::StlPacket;
using SessTranspLayer::StlPacketSerializer;
using StlTest::Bytes;
using StlTest::Concat;
using StlTest::Packet;

TEST(StlPacketFormat, ConnectWithoutPayloadIsTheFixedHeader) {
    // Numbers are big-endian: 4 magic bytes, 8 of source id (1), 4 of session id (2), 2 of packet
    // number (3), 2 of command, 4 of payload size, 4 of payload check sum and 4 of header check
    // sum, 32 in all. Without a payload its check sum is zero.
    const Utils::ByteArray expected = Bytes({0x45, 0x00, 0x6F, 0xA9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0xC6, 0x14, 0xDC, 0x17});
    EXPECT_EQ(Packet(StlCmd::cmdConnect).ToString(), expected.ToString());
}

TEST(StlPacketFormat, DataPacketCarriesBothCheckSums) {
    // Size 3 is followed by the payload check sum 0x352441C2, then the header check sum
    // 0x9617E43A, and the payload starts at byte 32.
    const Utils::ByteArray expected =
        Bytes({0x45, 0x00, 0x6F, 0xA9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 6, 0, 0, 0, 3, 0x35, 0x24, 0x41,
               0xC2, 0x96, 0x17, 0xE4, 0x3A, 'a', 'b', 'c'});
    EXPECT_EQ(Packet(StlCmd::cmdData, "abc").ToString(), expected.ToString());
}

TEST(StlPacketFormat, ReadBackKeepsEveryField) {
    // The second packet uses a source id above 32 bits and the largest 16-bit number, so a field
    // cut short or read at the wrong width would show.
    const auto packets = StlTest::ParseAll({Packet(StlCmd::cmdConnect), Packet(StlCmd::cmdData, "abc", 7, 65535, 1ull << 40)});
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].m_dataSize, 0u);
    EXPECT_TRUE(packets[0].m_data.IsNull());
    EXPECT_EQ(packets[0].m_headerCrc, 0xC614DC17u);
    EXPECT_EQ(packets[1].m_srcId, 1ull << 40);
    EXPECT_EQ(packets[1].m_sessionId, 7u);
    EXPECT_EQ(packets[1].m_num, 65535);
    EXPECT_EQ(packets[1].m_cmd, StlCmd::cmdData);
    EXPECT_EQ(StlTest::AsText(packets[1].m_data), "abc");
    EXPECT_EQ(packets[1].ToString(), "Cmd:cmdData, SessionId:7, num:65535, sz:3");
}

TEST(StlPacketFormat, UnknownCommandIsKeptAndNamedAsUnresolved) {
    StlPacket p(1, 2, 3, StlCmd::cmdData, {});
    // Set after construction, since the constructor is given a named command; 300 needs both bytes
    // of the field.
    p.m_cmd = 300;
    const auto packets = StlTest::ParseAll({StlPacketSerializer::Serialize(p)});
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].m_cmd, 300);
    EXPECT_EQ(packets[0].ToString(), "Cmd:300(Can`t resolve), SessionId:2, num:3, sz:0");
}

// ---- the reader, fed chunk by chunk and drained after each chunk

struct ReaderCase {
    const char* name;
    std::vector<Utils::ByteArray> chunks;
    std::vector<std::string> payloads;  // of the packets read, in order ("" for none)
    // Summed over all chunks of the case, not per call.
    std::uint64_t discarded;
    // Bytes the reader still holds after the last chunk, waiting for more.
    std::size_t leftOver;
    std::uint32_t maxPayload = SessTranspLayer::c_defaultMaxPayloadSize;
};

// Flips one bit. Index 10 lies in the source id, so the header check fails; the last index lies in
// the payload, so the header still holds and only the payload check fails.
Utils::ByteArray WithByteChanged(Utils::ByteArray a, std::size_t index) {
    a.Data()[index] ^= 0x01;
    return a;
}

Utils::ByteArray WithSizeField(std::uint32_t size) {
    // A header whose check sum holds but whose size is huge, and no payload.
    Utils::ByteArray header = StlPacketSerializer::Serialize(StlPacket(1, 2, 3, StlCmd::cmdData, {}));
    // Serialize insists on a matching payload: write the size and re-sign the header here.
    unsigned char* h = header.Data();
    h[20] = static_cast<unsigned char>(size >> 24);
    h[21] = static_cast<unsigned char>(size >> 16);
    h[22] = static_cast<unsigned char>(size >> 8);
    h[23] = static_cast<unsigned char>(size);
    // Signed after the size is written: the check sum covers bytes 0 to 27, size included. With a
    // stale one the reader would refuse the header for its check sum and the size rule would go
    // untested.
    const std::uint32_t crc = SessTranspLayer::StlCrc32(h, 28);
    for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    return header;
}

// The good packet is 32 + 7 = 39 bytes. Of ten garbage bytes seven go and three stay, since the
// last three could begin a split magic. A damaged packet costs all its 39 bytes, and 35 of 39 just
// wait. With a bound of 100, a payload of 101 is refused and 133 bytes are discarded, while
// exactly 100 passes.
std::vector<ReaderCase> ReaderCases() {
    const Utils::ByteArray good = Packet(StlCmd::cmdData, "payload");
    const Utils::ByteArray garbage = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    return {
        {"FewerThanFourBytesWait", {Bytes({0x45, 0x00, 0x6F})}, {}, 0, 3},
        {"NoMagicKeepsTheLastThree", {garbage}, {}, 7, 3},
        {"MagicSplitAcrossDeliveries", {Concat({garbage, Bytes({0x45, 0x00, 0x6F})}), Concat({Bytes({0xA9}), Utils::ByteArray(good.Data() + 4, good.Size() - 4, 0)})}, {"payload"}, 10, 0},
        {"GarbageThenPacketInOneDelivery", {Concat({garbage, good})}, {"payload"}, 10, 0},
        {"TwoPacketsInOneDelivery", {Concat({good, Packet(StlCmd::cmdPing)})}, {"payload", ""}, 0, 0},
        {"BadHeaderCheckSumDropsItsPacket", {Concat({WithByteChanged(good, 10), good})}, {"payload"}, good.Size(), 0},
        {"BadPayloadCheckSumDropsItsPacket", {Concat({WithByteChanged(good, good.Size() - 1), good})}, {"payload"}, good.Size(), 0},
        {"HalfPacketWaits", {Utils::ByteArray(good.Data(), 35, 0)}, {}, 0, 35},
        {"OversizeSizeIsNotWaitedFor", {Concat({WithSizeField(0xFFFFFFF0), good})}, {"payload"}, 32, 0},
        {"SizeAboveTheConfiguredBound", {Concat({Packet(StlCmd::cmdData, std::string(101, 'x')), good})}, {"payload"}, 32 + 101, 0, 100},
        {"SizeAtTheConfiguredBound", {Packet(StlCmd::cmdData, std::string(100, 'x'))}, {std::string(100, 'x')}, 0, 0, 100},
    };
}

class StlReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(StlReaderTable, ReadsWhatTheCaseExpects) {
    const ReaderCase& c = GetParam();
    StlPacketSerializer reader(c.maxPayload);
    std::vector<std::string> payloads;
    std::uint64_t discarded = 0;
    for (const auto& chunk : c.chunks) {
        // The chunk is handed in once, then the buffer is drained. A result may report discarded
        // bytes without a packet, so the loop ends only when it has neither; stopping at the first
        // missing packet could leave a good one behind a damaged one.
        for (auto r = reader.ProcessData(chunk); r.m_packet || r.m_bytesDiscarded > 0; r = reader.ProcessBuffered()) {
            discarded += r.m_bytesDiscarded;
            if (r.m_packet) payloads.push_back(StlTest::AsText(r.m_packet->m_data));
        }
    }
    EXPECT_EQ(payloads, c.payloads);
    EXPECT_EQ(discarded, c.discarded);
    EXPECT_EQ(reader.BufferedSize(), c.leftOver);
}

INSTANTIATE_TEST_SUITE_P(Cases, StlReaderTable, ::testing::ValuesIn(ReaderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StlReader, OneCallReturnsOnePacketAndKeepsTheRest) {
    StlPacketSerializer reader;
    auto r = reader.ProcessData(Concat({Packet(StlCmd::cmdData, "one"), Packet(StlCmd::cmdData, "two")}));
    ASSERT_TRUE(r.m_packet);
    EXPECT_EQ(StlTest::AsText(r.m_packet->m_data), "one");
    // The stray byte completes nothing itself; the call returns the packet already held from the
    // first delivery.
    r = reader.ProcessData(Bytes({1}));
    ASSERT_TRUE(r.m_packet);
    EXPECT_EQ(StlTest::AsText(r.m_packet->m_data), "two");
}

TEST(StlReader, ResetForgetsAHalfPacket) {
    const Utils::ByteArray good = Packet(StlCmd::cmdData, "payload");
    StlPacketSerializer reader;
    // Only 20 of the 32 header bytes, so no packet can come out yet.
    EXPECT_FALSE(reader.ProcessData(Utils::ByteArray(good.Data(), 20, 0)).m_packet);
    reader.Reset();
    EXPECT_EQ(reader.BufferedSize(), 0u);
    const auto r = reader.ProcessData(good);
    ASSERT_TRUE(r.m_packet);
    // Zero discarded shows that the 20 old bytes are gone; finding the packet alone would not, as
    // a reader can also resume behind stale bytes.
    EXPECT_EQ(r.m_bytesDiscarded, 0u);
}

// Tiny chunks must not multiply the memory a packet takes.
TEST(StlReader, OneByteChunksBufferOnePacketOnly) {
    const Utils::ByteArray big = Packet(StlCmd::cmdData, std::string(1 << 20, 'q'));
    StlPacketSerializer reader;
    std::size_t packets = 0;
    for (std::size_t i = 0; i < big.Size(); ++i) {
        if (reader.ProcessData(Utils::ByteArray(big.Data() + i, 1, 0)).m_packet) ++packets;
        // Checked after every byte, so a buffer that grows too far and shrinks again is caught
        // too. The room allowed over the packet itself is 4096 bytes.
        ASSERT_LE(reader.BufferCapacity(), big.Size() + 4096);
    }
    EXPECT_EQ(packets, 1u);
    // Only the bytes held while the header was still incomplete moved, once.
    EXPECT_LE(reader.BytesMoved(), 64u);
}

// Many packets in one chunk are read where they lie: nothing is moved, whatever their number.
TEST(StlReader, PacketsOfOneChunkAreReadInPlace) {
    Utils::ByteArray chunk(1);
    const int count = 20000;
    for (int i = 0; i < count; ++i) chunk.Append(Packet(StlCmd::cmdData, "0123456789"), true);
    StlPacketSerializer reader;
    int packets = 0;
    // The stream holds no garbage, so a result without a packet means the chunk is used up.
    for (auto r = reader.ProcessData(chunk); r.m_packet; r = reader.ProcessBuffered()) ++packets;
    EXPECT_EQ(packets, count);
    EXPECT_EQ(reader.BytesMoved(), 0u);
}

// A packet spread over chunks is moved at most once more than it is appended.
TEST(StlReader, BytesOfAChunkedStreamMoveAtMostOnce) {
    Utils::ByteArray stream(1);
    // Packets take 3032 to 3865 bytes, so each one spans at least four chunks of 1000, and a chunk
    // can hold the end of one and the start of the next.
    for (int i = 0; i < 50; ++i) stream.Append(Packet(StlCmd::cmdData, std::string(3000 + i * 17, 'z')), true);
    StlPacketSerializer reader;
    int packets = 0;
    for (std::size_t offset = 0; offset < stream.Size(); offset += 1000) {
        // The last chunk is whatever remains, so the read stays inside the stream.
        const std::size_t len = std::min<std::size_t>(1000, stream.Size() - offset);
        for (auto r = reader.ProcessData(Utils::ByteArray(stream.Data() + offset, len, 0)); r.m_packet;
             r = reader.ProcessBuffered()) {
            ++packets;
        }
    }
    EXPECT_EQ(packets, 50);
    EXPECT_LE(reader.BytesMoved(), stream.Size());
}

}  // namespace

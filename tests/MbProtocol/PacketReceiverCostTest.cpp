#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "MbProtocol/MbBridgeCommands.h"
#include "MbProtocol/MbPacket.h"
#include "MbProtocol/PackReceiver.h"
#include "Support/HeapMeter.h"

namespace {

using namespace MbProtocol;

PackHeader RequestHeader() {
    PackHeader h;
    h.isRequest = 1;
    h.ver = 1;
    return h;
}

// count packets of bodySize bytes each, back to back.
Utils::ByteArray Packets(std::size_t count, std::uint32_t bodySize) {
    const Utils::ByteArray header = MakeStreamHeader(RequestHeader(), bodySize);
    const std::vector<unsigned char> body(bodySize, 0x5A);
    Utils::ByteArray stream(count * (header.Size() + bodySize));
    for (std::size_t i = 0; i < count; ++i) {
        stream.Append(header, false);
        stream.Append(body.data(), body.size(), false);
    }
    return stream;
}

// The heap taken while the packets of one chunk are cut out does not grow with the chunk:
// taking a packet must not copy the bytes behind it.
TEST(PacketReceiverCost, APacketCostsTheSameWhateverItsChunkHolds) {
    for (const std::size_t count : {std::size_t{100}, std::size_t{2000}}) {
        SCOPED_TRACE(count);
        DebugCommandList commands;
        PackReceiver receiver(1, commands);
        const Utils::ByteArray stream = Packets(count, 8);
        const Testing::HeapMeter meter;
        receiver.AddData(stream);
        std::size_t packets = 0;
        while (receiver.GetPacket()) ++packets;
        EXPECT_EQ(packets, count);
        EXPECT_EQ(receiver.BufferSize(), 0u);
        // A packet's own object and body, a few hundred bytes.
        EXPECT_LE(meter.Allocated() / static_cast<std::int64_t>(count), 1024);
    }
}

// A body that arrives in chunks of any sizes is held in about its own size until it is
// complete, however small the chunks.
TEST(PacketReceiverCost, BufferedChunksHoldAboutTheBytesTheyCarry) {
    constexpr std::size_t c_small = PackReceiver::c_smallChunk;
    constexpr std::uint32_t c_bodySize = 64 * 1024;
    const std::vector<std::vector<std::size_t>> patterns = {
        {1}, {7}, {c_small - 1, 2}, {c_small / 2 + 1}, {1, c_small}, {3, 5 * c_small, 1000}, {4 * c_small},
    };
    std::vector<unsigned char> body(c_bodySize);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 7 % 251);

    for (const std::vector<std::size_t>& pattern : patterns) {
        SCOPED_TRACE(testing::PrintToString(pattern));
        DebugCommandList commands;
        PackReceiver receiver(1, commands, c_bodySize);
        receiver.AddData(MakeStreamHeader(RequestHeader(), c_bodySize));
        ASSERT_FALSE(receiver.GetPacket());
        ASSERT_TRUE(receiver.HeaderPending());

        const Testing::HeapMeter meter;
        for (std::size_t pos = 0, k = 0; pos < body.size(); ++k) {
            const std::size_t size = std::min(pattern[k % pattern.size()], body.size() - pos);
            receiver.AddData(Utils::ByteArray(body.data() + pos, size, size));
            pos += size;
        }
        EXPECT_EQ(receiver.BufferSize(), c_bodySize);
        // At worst a part-filled buffer of small chunks beside each large one.
        EXPECT_LE(meter.Held(), 3 * static_cast<std::int64_t>(c_bodySize));

        const auto packet = receiver.GetPacket();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->Payload(), Utils::ByteArray(body.data(), body.size(), 0));
        EXPECT_EQ(receiver.BufferSize(), 0u);
    }
}

}  // namespace

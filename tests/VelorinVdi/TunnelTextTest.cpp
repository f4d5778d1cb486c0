/*
 * Checks how text is packed into a tunnel record and unpacked again, and the zlib helpers beneath.
 * Packing puts the UTF-8 bytes into either the plain or the compressed field, depending on a byte
 * threshold and on the size limit, and unpacking has to give the same text back from either. The
 * later tests feed in records and streams built by hand, to pin down which field wins and which
 * error text a damaged, oversized or empty input gives.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ObLogV2/ObLogRootV2.h"
#include "Support/AssertionCatcher.h"
#include "Support/ThrownText.h"
#include "Utils/ByteArray.h"
#include "VelorinVdi/Common/Compression.h"
#include "VelorinVdi/Common/MessageDataCheck.h"
#include "VelorinVdi/Common/TunnelText.h"

namespace {

using VelorinVdi::Common::PackTunnelText;
using VelorinVdi::Common::UnpackTunnelText;
using VelorinVdi::Common::ZlipCompress;
using VelorinVdi::Common::ZlipDecompress;

TEST(TunnelText, CompressionThreshold) {
    struct Case {
        std::size_t length;
        int threshold;
        bool compressed;
    };
    // Reaching the threshold is enough to compress. Zero compresses any text that is not empty, a
    // negative value turns compression off, and empty text is never compressed.
    const Case cases[] = {
        {1023, 1024, false}, {1024, 1024, true}, {1, 0, true},     {5000, -1, false},
        {0, 0, false},       {0, 1024, false},   {1, 1, true},     {2, 3, false},
    };
    for (const Case& c : cases) {
        const std::wstring text(c.length, L'\x416');  // two UTF-8 bytes each: the threshold counts bytes
        const std::size_t bytes = c.length * 2;
        // Doubled to match the two-byte characters: 1023 of them make 2046 bytes, under 2048,
        // while 1024 make exactly 2048. Zero and -1 are modes rather than sizes and stay as they
        // are.
        const int threshold = c.threshold > 0 ? c.threshold * 2 : c.threshold;
        const auto data = PackTunnelText(7, text, threshold, ObLog::Root());
        EXPECT_EQ(data.m_id, 7);
        // Empty text leaves both fields empty, so an empty m_strData alone does not mean the
        // record is compressed.
        EXPECT_EQ(data.m_strData.empty(), c.compressed || bytes == 0) << c.length << " " << c.threshold;
        EXPECT_EQ(!data.m_binData.IsEmpty(), c.compressed) << c.length << " " << c.threshold;
        EXPECT_EQ(UnpackTunnelText(data, ObLog::Root()), text);
    }
}

// Bytes zlib cannot shrink grow a little when compressed: at the message limit that growth
// would pass the far side's packet bound, so such a text travels as it is; below the bound
// the threshold still decides.
TEST(TunnelText, ATextThatZlibGrowsPastThePacketBoundTravelsAsItIs) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    auto noise = [&](std::size_t count) {
        std::string bytes(count, '\0');
        for (char& ch : bytes) ch = static_cast<char>(byte(random));
        return bytes;
    };
    const std::size_t limit = VelorinVdi::Common::c_maxMessageDataBytes;
    // Threshold 0 would compress this text, so finding it in the plain field shows that the size
    // bound overrides the threshold.
    const auto atLimit = VelorinVdi::Common::PackTunnelUtf8(1, noise(limit), 0, ObLog::Root());
    EXPECT_EQ(atLimit.m_strData.size(), limit);
    EXPECT_TRUE(atLimit.m_binData.IsEmpty());
    const auto small = VelorinVdi::Common::PackTunnelUtf8(2, noise(4096), 0, ObLog::Root());
    EXPECT_TRUE(small.m_strData.empty());
    // The compressed form is kept although it is larger than the input: packing does not simply
    // pick the smaller of the two.
    EXPECT_GT(small.m_binData.Size(), 4096u);
}

TEST(TunnelText, MessagesThroughTheTunnel) {
    const VelorinVdi::Ws2VirtCh::MsgSend send(L"{\"x\": \"\x416\"}", L"method", 42);
    const auto data = VelorinVdi::Common::ToVchData(send, 1024, ObLog::Root());
    EXPECT_EQ(data.m_id, 42);
    // The text is 11 bytes, far below the threshold of 1024, so it stays plain; the one non-ASCII
    // character becomes the bytes D0 96.
    EXPECT_EQ(data.m_strData, "{\"x\": \"\xD0\x96\"}");
    const auto recv = VelorinVdi::Common::FromVchData(data, ObLog::Root());
    // The sender's id arrives as the origin id, while the received message's own id is left
    // automatic.
    EXPECT_EQ(recv.m_originId, 42);
    EXPECT_EQ(recv.m_id, VelorinVdi::Ws2VirtCh::MsgBase::c_autoId);
    EXPECT_EQ(recv.m_data, send.m_data);
}

TEST(TunnelText, ReceivedRecords) {
    VelorinVdi::VirtChTunnel::Data both;
    both.m_strData = "plain";
    const std::string other = "other";
    both.m_binData = ZlipCompress(other.data(), other.size(), std::nullopt, nullptr);
    // With both fields filled, the plain text wins and the compressed one is ignored.
    EXPECT_EQ(UnpackTunnelText(both, ObLog::Root()), L"plain");

    const std::string repeated(2000, 'a');
    const Utils::ByteArray small = ZlipCompress(repeated.data(), repeated.size(), std::nullopt, nullptr);
    // In whole numbers, this asks for less than 5 percent: under 100 bytes for 2000.
    EXPECT_LT(small.Size() * 100, repeated.size() * 5);

    // A stream cut before its end, and one that is no zlib stream at all.
    VelorinVdi::VirtChTunnel::Data cut;
    // Three bytes less cuts into the four-byte checksum that ends a zlib stream, so the data
    // itself is complete but the stream never reports its end.
    cut.m_binData = Utils::ByteArray(small.Data(), small.Size() - 3, 0);
    EXPECT_EQ(Testing::ThrownText([&] { UnpackTunnelText(cut, ObLog::Root()); }), L"ZlibInflate is not completed!");
    // This fails at the header already, hence the different error: the low four bits of 'n' (0x6e)
    // are not 8, the deflate method.
    cut.m_binData = Utils::ByteArray(std::string("not zlib"));
    EXPECT_EQ(Testing::ThrownText([&] { UnpackTunnelText(cut, ObLog::Root()); }), L"inflate error");
}

TEST(TunnelText, CompressionBuffers) {
    const std::string text = "The quick brown fox jumps over the lazy dog. The quick brown fox.";
    // Starts as true so that the false expected below must have been written by the call.
    bool reallocated = true;
    const Utils::ByteArray packed = ZlipCompress(text.data(), text.size(), std::nullopt, &reallocated);
    EXPECT_FALSE(reallocated);
    EXPECT_EQ(packed.Data()[0], 0x78);  // the zlib header
    // A size of 1 is far too small for this text, which forces the output buffer to grow; the text
    // must survive that.
    const Utils::ByteArray unpacked = ZlipDecompress(packed, std::uint64_t{1}, &reallocated);
    EXPECT_TRUE(reallocated);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpacked.Data()), unpacked.Size()), text);

    // A small stream that inflates past the bound is refused, not buffered.
    const std::string zeros(1 << 20, '\0');
    const Utils::ByteArray bomb = ZlipCompress(zeros.data(), zeros.size(), std::nullopt, nullptr);
    // The stream would inflate to 1 MiB, 256 times the 4096 bytes allowed here.
    EXPECT_EQ(Testing::ThrownText([&] { ZlipDecompress(bomb, std::nullopt, nullptr, 4096); }),
              L"inflate output limit exceeded");

    Testing::AssertionCatcher catcher;
    // Compressing nothing breaks a precondition, so callers must deal with empty text before they
    // get here.
    EXPECT_EQ(catcher.Catch([&] { ZlipCompress(text.data(), 0, std::nullopt, nullptr); }), L"pData && (dataSize > 0)");
}

}  // namespace

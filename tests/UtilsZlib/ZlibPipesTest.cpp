/*
 * Checks ZlibDeflate and ZlibInflate against each other and against zlib's own functions. Input
 * goes through a pipe into a ByteArraySink, which joins the output and keeps the size of each
 * write, so that both the bytes and the chunking can be compared. Inputs come from seeded
 * generators, constant fills or one fixed stream. Further tests cover the output limit, refused
 * formats, preconditions and Restart, which makes a pipe usable again after a finished, failed or
 * abandoned stream.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Support/ThrownText.h"
#include "Utils/ByteArray.h"
#include "Utils/Random.h"
#include "UtilsZlib/ZlibDeflate.h"
#include "UtilsZlib/ZlibInflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends to a byte array and remembers the size of every piece it was handed.
struct ByteArraySink : Utils::IBiWriterStream {
    void Write(const void* pData, std::uint64_t size) override {
        // The array is created by the first write, so a sink that was never written to stays null,
        // and ToBytes turns that into an empty vector.
        if (m_data.IsNull()) m_data = Utils::ByteArray(static_cast<std::size_t>(size));
        m_data.Append(pData, static_cast<std::size_t>(size), true);
        m_pieces.push_back(size);
    }
    Bytes ToBytes() const {
        return m_data.IsNull() ? Bytes() : Bytes(m_data.Data(), m_data.Data() + m_data.Size());
    }
    Utils::ByteArray m_data;
    std::vector<std::uint64_t> m_pieces;
};

Bytes PseudoRandomText(std::size_t size, std::uint32_t seed) {
    // Compressible but not trivially: words drawn from a small alphabet.
    Utils::Random random(seed);
    const std::string text = random.GenerateString(size, "abcdefgh      \n");
    return Bytes(text.begin(), text.end());
}

Bytes NoiseBytes(std::size_t size, std::uint32_t seed) {
    Utils::Random random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random.Next(256));
    return bytes;
}

// Compresses everything in one call; the final true ends the stream, so the sink holds all of it
// on return. The data must not be empty, because the pipe refuses a size of 0. If pieces is given,
// it receives the sizes of the sink's writes.
Bytes Deflate(const Bytes& data, int chunkSize, std::vector<std::uint64_t>* pieces = nullptr) {
    ByteArraySink sink;
    Utils::ZlibDeflate pipe(sink, chunkSize);
    pipe.Deflate(data.data(), static_cast<int>(data.size()), true);
    if (pieces != nullptr) *pieces = sink.m_pieces;
    return sink.ToBytes();
}

// Makes a reference stream without the pipe. zlib takes the format from windowBits: 15 writes a
// zlib header and an Adler-32 trailer, -15 writes raw deflate data, and 15 + 16 writes a gzip
// wrapper.
Bytes CompressWithZlib(const Bytes& data, int windowBits) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case for a single finishing call, so the one deflate below can
    // reach Z_STREAM_END without more room.
    Bytes out(deflateBound(&s, data.size()) + 32);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The zlib trailer stores its checksum with the highest byte first: the bytes 1, 2, 3, 4 give
// 0x01020304.
std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// "hello, world\n" three times, as zlib 1.2/1.3 writes it at the default level.
const Bytes c_helloStream = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0x28, 0xcf, 0x2f,
                             0xca, 0x49, 0xe1, 0xca, 0xc0, 0xc9, 0x01, 0x00, 0x18, 0x02, 0x0d, 0xb7};

TEST(ZlibInflate, ByteExactFixture) {
    ByteArraySink sink;
    Utils::ZlibInflate pipe(sink, 8192, 1 << 20);
    bool finalized = false;
    // The result is the number of input bytes consumed, here the whole fixture, not the 39 bytes
    // written to the sink.
    EXPECT_EQ(pipe.Inflate(c_helloStream.data(), static_cast<int>(c_helloStream.size()), finalized), 24);
    EXPECT_TRUE(finalized);
    const Bytes out = sink.ToBytes();
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello, world\nhello, world\nhello, world\n");
}

TEST(ZlibDeflate, WritesOneRfc1950StreamInChunkSizedPieces) {
    const Bytes data = NoiseBytes(20000, 1);  // incompressible: many chunks of output
    std::vector<std::uint64_t> pieces;
    const Bytes stream = Deflate(data, 1000, &pieces);

    // Two header bytes and four checksum bytes are the least a stream can have, so the indexing
    // below stays in range.
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0], 0x78);  // deflate, 32 KiB window
    // The low bits of the second byte are set so that the two bytes, read as one number, divide by
    // 31: 0x789c is 30876, or 31 * 996.
    EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
    // The checksum covers the uncompressed input and starts from 1, the Adler-32 value of no data.
    EXPECT_EQ(BigEndian32(&stream[stream.size() - 4]), adler32(1, data.data(), static_cast<uInt>(data.size())));

    ASSERT_GE(pieces.size(), 2u);
    // Only the last piece may be shorter than the chunk, so it is left out here and checked by
    // range below.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 1000u) << i;
    EXPECT_GT(pieces.back(), 0u);
    EXPECT_LE(pieces.back(), 1000u);

    // Reference decompression by zlib itself.
    Bytes back(data.size());
    uLongf backSize = back.size();
    ASSERT_EQ(uncompress(back.data(), &backSize, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(backSize, data.size());
    EXPECT_EQ(back, data);
}

// A restarted pipe writes what a new one would, also after a stream it left unfinished or
// one whose sink threw midway (what zlib still held of it must not leak into the next), and
// for many streams in a row: byte for byte zlib's own one-shot stream of the same input.
TEST(ZlibDeflate, ARestartedPipeWritesWhatANewOneWrites) {
    struct ThrowingSink : Utils::IBiWriterStream {
        void Write(const void*, std::uint64_t) override { throw std::runtime_error("sink full"); }
    } throwing;
    std::vector<Bytes> inputs = {NoiseBytes(3000, 2), Bytes(5000, 'a'), NoiseBytes(100, 3)};
    // The product and the remainder are taken before the sum: i = 0 gives size 1, i = 41 gives
    // 3978 and i = 42 gives 75. The size is never 0, which Deflate would refuse.
    for (std::uint32_t i = 0; i < 60; ++i) inputs.push_back(PseudoRandomText(1 + i * 97 % 4000, 10 + i));

    ByteArraySink first;
    Utils::ZlibDeflate pipe(first, 512);
    pipe.Deflate(inputs[0].data(), 1000, false);  // left unfinished
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Bytes& input = inputs[i];
        if (i == 2) {
            // Noise does not compress: the sink throws at the first of several pieces, zlib
            // holding the rest.
            pipe.Restart(throwing);
            EXPECT_THROW(pipe.Deflate(inputs[0].data(), 3000, true), std::runtime_error);
        }
        ByteArraySink sink;
        pipe.Restart(sink);
        pipe.Deflate(input.data(), static_cast<int>(input.size()), true);
        EXPECT_EQ(sink.ToBytes(), Deflate(input, 512, nullptr)) << i;
        // Holds only while the pipe and CompressWithZlib use matching level, window, memory and
        // strategy settings; changing one side alone can break it.
        EXPECT_EQ(sink.ToBytes(), CompressWithZlib(input, 15)) << i;
    }
}

TEST(ZlibPipes, RoundTripsWithChunkSizedSinkCalls) {
    // Chunk 1 makes each write a single byte, while 8192 takes the streams of the two smaller
    // sizes whole.
    for (const int chunk : {1, 7, 8192}) {
        for (const std::size_t size : {1u, 100u, 70000u}) {
            const Bytes data = PseudoRandomText(size, static_cast<std::uint32_t>(size));
            const Bytes stream = Deflate(data, chunk);

            ByteArraySink sink;
            Utils::ZlibInflate pipe(sink, chunk, data.size());
            bool finalized = false;
            EXPECT_EQ(pipe.Inflate(stream.data(), static_cast<int>(stream.size()), finalized), static_cast<int>(stream.size()));
            EXPECT_TRUE(finalized);
            EXPECT_EQ(sink.ToBytes(), data) << chunk << "/" << size;
            for (std::size_t i = 0; i + 1 < sink.m_pieces.size(); ++i) ASSERT_EQ(sink.m_pieces[i], static_cast<std::uint64_t>(chunk));
        }
    }
}

TEST(ZlibDeflate, BlocksHeldBackUntilTheFinishingCall) {
    ByteArraySink sink;
    Utils::ZlibDeflate pipe(sink, 8192);
    const std::string a = "first block, ", b = "second block";
    // Without a finishing call zlib is free to keep these 13 bytes to itself, so the sink may have
    // seen nothing but the two header bytes.
    pipe.Deflate(a.data(), static_cast<int>(a.size()), false);
    const std::size_t afterFirst = sink.ToBytes().size();
    EXPECT_LE(afterFirst, 2u);  // at most the header so far
    pipe.Deflate(b.data(), static_cast<int>(b.size()), true);

    const Bytes stream = sink.ToBytes();
    // Room for more than the 25 bytes of both blocks; uncompress lowers backSize to the length it
    // really wrote.
    Bytes back(64);
    uLongf backSize = back.size();
    ASSERT_EQ(uncompress(back.data(), &backSize, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<long>(backSize)), a + b);
}

TEST(ZlibPipes, OutputThatExactlyFillsTheChunk) {
    const Bytes data = PseudoRandomText(3000, 3);
    // The large chunk yields a reference stream, whose length then serves as the chunk size.
    const Bytes stream = Deflate(data, 65536);
    const int exact = static_cast<int>(stream.size());

    std::vector<std::uint64_t> pieces;
    EXPECT_EQ(Deflate(data, exact, &pieces), stream);
    // Output that ends just as the chunk fills must give one piece, with no empty write after it.
    // The braces build a vector of one element, not one of that many elements.
    EXPECT_EQ(pieces, std::vector<std::uint64_t>{stream.size()});

    ByteArraySink sink;
    // The same edge on the way back: chunk and output limit both equal the 3000 bytes to come.
    Utils::ZlibInflate pipe(sink, static_cast<int>(data.size()), data.size());
    bool finalized = false;
    EXPECT_EQ(pipe.Inflate(stream.data(), exact, finalized), exact);
    EXPECT_TRUE(finalized);
    EXPECT_EQ(sink.m_pieces, std::vector<std::uint64_t>{data.size()});
}

TEST(ZlibInflate, StreamFollowedByExtraBytes) {
    Bytes block = c_helloStream;
    block.insert(block.end(), {1, 2, 3, 4, 5});
    ByteArraySink sink;
    Utils::ZlibInflate pipe(sink, 16, 1000);
    bool finalized = false;
    // Inflate stops where the stream ends, taking 24 of the 29 bytes; the caller learns from the
    // result where the extra data begins.
    EXPECT_EQ(pipe.Inflate(block.data(), static_cast<int>(block.size()), finalized), 24);
    EXPECT_TRUE(finalized);
    EXPECT_EQ(sink.ToBytes().size(), 39u);
}

TEST(ZlibInflate, TruncatedStreamContinuesWithTheRest) {
    const Bytes data = PseudoRandomText(5000, 4);
    const Bytes stream = Deflate(data, 8192);
    const int cut = static_cast<int>(stream.size() / 2);

    ByteArraySink sink;
    Utils::ZlibInflate pipe(sink, 512, data.size());
    // Starts as true so that the check below proves Inflate itself sets it to false.
    bool finalized = true;
    // All input is taken although the stream is not over, and the pipe keeps its state, so the
    // next call goes on at the cut.
    EXPECT_EQ(pipe.Inflate(stream.data(), cut, finalized), cut);
    EXPECT_FALSE(finalized);
    const int rest = static_cast<int>(stream.size()) - cut;
    EXPECT_EQ(pipe.Inflate(stream.data() + cut, rest, finalized), rest);
    EXPECT_TRUE(finalized);
    EXPECT_EQ(sink.ToBytes(), data);
}

TEST(ZlibInflate, RefusesWhatIsNotAZlibStream) {
    const Bytes data = PseudoRandomText(1000, 5);
    // The first two inputs lack a zlib header. The third is damaged behind its header, and the
    // last only in its checksum, so its fault shows at the very end. All four must give the same
    // error text.
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"raw deflate", CompressWithZlib(data, -15)},
        {"gzip", CompressWithZlib(data, 15 + 16)},
        {"corrupt body", [] {
             Bytes b = c_helloStream;
             b[10] ^= 0xFF;
             return b;
         }()},
        {"bad adler", [] {
             Bytes b = c_helloStream;
             b.back() ^= 0x01;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        ByteArraySink sink;
        Utils::ZlibInflate pipe(sink, 256, 1 << 20);
        bool finalized = false;
        EXPECT_EQ(
            Testing::ThrownText([&] { pipe.Inflate(c.input.data(), static_cast<int>(c.input.size()), finalized); }),
            L"inflate error")
            << c.name;
    }
}

TEST(ZlibInflate, OutputIsBoundedByTheLimit) {
    const Bytes bomb(1 << 20, 0);  // 1 MiB of zeros deflates to about 1 KiB
    const Bytes stream = Deflate(bomb, 8192);
    ASSERT_LT(stream.size(), 2000u);

    {
        ByteArraySink sink;
        Utils::ZlibInflate pipe(sink, 8192, 100000);
        bool finalized = false;
        EXPECT_EQ(Testing::ThrownText([&] { pipe.Inflate(stream.data(), static_cast<int>(stream.size()), finalized); }),
                  L"inflate output limit exceeded");
        // Pieces written before the throw may stay in the sink, but together they must not pass
        // the limit.
        EXPECT_LE(sink.ToBytes().size(), 100000u);
    }
    {
        ByteArraySink sink;
        Utils::ZlibInflate pipe(sink, 8192, bomb.size());  // exactly enough
        bool finalized = false;
        EXPECT_EQ(pipe.Inflate(stream.data(), static_cast<int>(stream.size()), finalized), static_cast<int>(stream.size()));
        EXPECT_TRUE(finalized);
        // Counts the bytes produced, unlike the result of Inflate, which counts the bytes
        // consumed.
        EXPECT_EQ(pipe.TotalOutput(), bomb.size());
    }
}

// A restarted pipe reads the next stream as a new one would, with the new bound, whatever
// the last stream left behind: a failure, the bound exceeded, or an unfinished stream.
TEST(ZlibInflate, ARestartedPipeReadsWhatANewOneReads) {
    const Bytes text = PseudoRandomText(3000, 6);
    const Bytes textStream = Deflate(text, 8192);
    Bytes corrupt = c_helloStream;
    corrupt[10] ^= 0xFF;
    const Bytes zeros(100000, 0);
    const Bytes zerosStream = Deflate(zeros, 8192);

    ByteArraySink first;
    Utils::ZlibInflate pipe(first, 512, 1 << 20);
    bool finalized = false;
    EXPECT_EQ(Testing::ThrownText([&] { pipe.Inflate(corrupt.data(), static_cast<int>(corrupt.size()), finalized); }),
              L"inflate error");

    ByteArraySink bounded;
    pipe.Restart(bounded, 1000);
    EXPECT_EQ(
        Testing::ThrownText([&] { pipe.Inflate(zerosStream.data(), static_cast<int>(zerosStream.size()), finalized); }),
        L"inflate output limit exceeded");
    EXPECT_LE(bounded.ToBytes().size(), 1000u);

    ByteArraySink unfinished;
    pipe.Restart(unfinished, text.size());
    // 40 bytes are only a prefix of this stream, so the pipe is in the middle of it when the loop
    // restarts it.
    EXPECT_EQ(pipe.Inflate(textStream.data(), 40, finalized), 40);
    EXPECT_FALSE(finalized);

    // The first round follows the unfinished stream, the second a finished one. The pairs hold
    // pointers, so the vectors are not copied.
    for (const auto& [stream, data] : {std::pair{&textStream, &text}, std::pair{&zerosStream, &zeros}}) {
        ByteArraySink sink;
        pipe.Restart(sink, data->size());
        EXPECT_EQ(pipe.Inflate(stream->data(), static_cast<int>(stream->size()), finalized),
                  static_cast<int>(stream->size()));
        EXPECT_TRUE(finalized);
        EXPECT_EQ(sink.ToBytes(), *data);
        EXPECT_EQ(pipe.TotalOutput(), data->size());
    }
}

TEST(ZlibPipes, PreconditionsStopWithTheirConditionText) {
    Testing::AssertionCatcher catcher;
    ByteArraySink sink;
    const char byte = 'x';

    Utils::ZlibDeflate deflater(sink, 64);
    EXPECT_EQ(catcher.Catch([&] { deflater.Deflate(nullptr, 1, false); }), L"pData != 0");
    EXPECT_EQ(catcher.Catch([&] { deflater.Deflate(&byte, 0, false); }), L"dataSize > 0");
    // Ends the stream, after which the pipe refuses any further Deflate.
    deflater.Deflate(&byte, 1, true);
    EXPECT_EQ(catcher.Catch([&] { deflater.Deflate(&byte, 1, true); }), L"!m_finalize");

    // A chunk size of 0 passes the constructor and is refused by the first Deflate, which finds
    // its buffer empty.
    Utils::ZlibDeflate noChunk(sink, 0);
    EXPECT_EQ(catcher.Catch([&] { noChunk.Deflate(&byte, 1, true); }), L"!m_buff.empty()");

    Utils::ZlibInflate inflater(sink, 64, 1000);
    bool finalized = false;
    EXPECT_EQ(catcher.Catch([&] { inflater.Inflate(nullptr, 1, finalized); }), L"pData != 0");
    // The size is signed, and a negative one fails the same condition as 0.
    EXPECT_EQ(catcher.Catch([&] { inflater.Inflate(&byte, -1, finalized); }), L"dataSize > 0");
    inflater.Inflate(c_helloStream.data(), static_cast<int>(c_helloStream.size()), finalized);
    ASSERT_TRUE(finalized);
    EXPECT_EQ(catcher.Catch([&] { inflater.Inflate(&byte, 1, finalized); }), L"!m_finalized");
}

}  // namespace

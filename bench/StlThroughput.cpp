// Session-layer framing over an in-memory pair, beside a bare length-prefix framing with
// zlib's crc32: each side frames a payload, cuts it into 1560-byte chunks as the channel
// does, and reads it back out of the chunks with both check sums tested. Then the rate at
// which the reader scans garbage, for a short and a long run of it (they should match:
// the scan is linear).
//   StlThroughput [seconds per round, above 0, at most 60]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <zlib.h>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "BenchRate.h"
#include "SessTranspLayer/StlPacketSerializer.h"

namespace {

// Each call is a whole round trip or garbage run: the clock is read after every one.
double Rate(double seconds, const std::function<void()>& op) { return Bench::Rate(seconds, op, 1); }

using SessTranspLayer::StlCmd;
using SessTranspLayer::StlPacket;
using SessTranspLayer::StlPacketSerializer;

constexpr std::size_t c_chunk = 1560;


// Ours: one cmdData packet out through the chunks and back.
class Ours {
public:
    std::size_t RoundTrip(const Utils::ByteArray& payload) {
        const Utils::ByteArray raw = StlPacketSerializer::Serialize(StlPacket(1, 2, m_num++, StlCmd::cmdData, payload));
        std::size_t got = 0;
        for (std::size_t offset = 0; offset < raw.Size(); offset += c_chunk) {
            const std::size_t len = std::min(c_chunk, raw.Size() - offset);
            for (auto r = m_reader.ProcessData(Utils::ByteArray(raw.Data() + offset, len, 0)); r.m_packet;
                 r = m_reader.ProcessBuffered()) {
                got += r.m_packet->m_data.Size();
            }
        }
        return got;
    }

private:
    StlPacketSerializer m_reader;
    std::uint16_t m_num = 0;
};

// Theirs: [size][crc32] then the payload; the receiver keeps a read offset too.
class Theirs {
public:
    std::size_t RoundTrip(const std::vector<unsigned char>& payload) {
        std::vector<unsigned char> raw(8 + payload.size());
        const auto size = static_cast<std::uint32_t>(payload.size());
        const auto crc = static_cast<std::uint32_t>(crc32(0, payload.data(), static_cast<uInt>(payload.size())));
        std::memcpy(raw.data(), &size, 4);
        std::memcpy(raw.data() + 4, &crc, 4);
        std::memcpy(raw.data() + 8, payload.data(), payload.size());
        std::size_t got = 0;
        for (std::size_t offset = 0; offset < raw.size(); offset += c_chunk) {
            const std::size_t len = std::min(c_chunk, raw.size() - offset);
            const std::vector<unsigned char> chunk(raw.begin() + static_cast<std::ptrdiff_t>(offset),
                                                   raw.begin() + static_cast<std::ptrdiff_t>(offset + len));
            got += Receive(chunk);
        }
        return got;
    }

private:
    std::size_t Receive(const std::vector<unsigned char>& chunk) {
        if (m_pos == m_buf.size()) {
            m_buf.clear();
            m_pos = 0;
        }
        m_buf.insert(m_buf.end(), chunk.begin(), chunk.end());
        std::size_t got = 0;
        while (m_buf.size() - m_pos >= 8) {
            std::uint32_t size = 0;
            std::uint32_t crc = 0;
            std::memcpy(&size, m_buf.data() + m_pos, 4);
            std::memcpy(&crc, m_buf.data() + m_pos + 4, 4);
            if (m_buf.size() - m_pos < 8 + size) break;
            const unsigned char* body = m_buf.data() + m_pos + 8;
            if (crc32(0, body, size) != crc) std::abort();
            const std::vector<unsigned char> payload(body, body + size);
            got += payload.size();
            m_pos += 8 + size;
        }
        return got;
    }

    std::vector<unsigned char> m_buf;
    std::size_t m_pos = 0;
};

// Garbage bytes (no packet start) read per second, fed in channel-sized chunks: one 64 KiB
// block of them, repeated to make up total, so that the figure shows the reader's cost per
// byte over a long run rather than the memory's speed.
double GarbageRate(double seconds, std::size_t total) {
    constexpr std::size_t c_block = 64 * 1024;
    std::vector<unsigned char> garbage(c_block);
    std::mt19937 random(7);
    for (auto& b : garbage) b = static_cast<unsigned char>(random() % 0x45);  // never the magic's first byte
    for (std::size_t i = 0; i < c_block; i += 97) garbage[i] = 0x45;        // but many false starts
    std::vector<Utils::ByteArray> block;
    for (std::size_t offset = 0; offset < c_block; offset += c_chunk) {
        block.emplace_back(garbage.data() + offset, std::min(c_chunk, c_block - offset), 0);
    }
    StlPacketSerializer reader;
    const double runs = Rate(seconds, [&] {
        for (std::size_t done = 0; done < total; done += c_block) {
            for (const auto& c : block) {
                if (reader.ProcessData(c).m_packet) std::abort();
            }
        }
    });
    return runs * static_cast<double>(total) / 1e6;
}


}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    double seconds = 0.3;
    if (argc > 2 || (argc == 2 && ((seconds = std::atof(argv[1])) <= 0 || seconds > 60))) {
        std::fprintf(stderr, "usage: StlThroughput [seconds per round, above 0, at most 60]\n");
        return 2;
    }
    std::printf("%-26s %12s %12s %12s\n", "payload MB/s", "ours", "theirs", "ours/theirs");
    for (const std::size_t size : {std::size_t{1024}, std::size_t{65536}}) {
        std::vector<unsigned char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
        const Utils::ByteArray payload(bytes.data(), size, 0);
        Ours ours;
        Theirs theirs;
        if (ours.RoundTrip(payload) != size || theirs.RoundTrip(bytes) != size) {
            std::fprintf(stderr, "StlThroughput: a side lost its payload\n");
            return 1;
        }
        const double mb = static_cast<double>(size) / 1e6;
        const double o = Rate(seconds, [&] { ours.RoundTrip(payload); }) * mb;
        const double t = Rate(seconds, [&] { theirs.RoundTrip(bytes); }) * mb;
        std::printf("%-26s %12.1f %12.1f %12.2f\n", size == 1024 ? "1 KiB payloads" : "64 KiB payloads", o, t, o / t);
    }
    const double shortRun = GarbageRate(seconds, 64 * 1024);
    const double longRun = GarbageRate(seconds, 16 * 1024 * 1024);
    std::printf("garbage scan MB/s: 64 KiB %.1f, 16 MiB %.1f, ratio %.2f\n", shortRun, longRun, longRun / shortRun);
    BenchEnv::PrintMachine();
    return 0;
}

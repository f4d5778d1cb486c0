// zlib streams from outside: inflated in blocks of a chosen size under an output bound.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "UtilsZlib/ZlibException.h"
#include "UtilsZlib/ZlibInflate.h"

namespace {

constexpr std::uint64_t c_maxOutput = 1024 * 1024;

// Stands in for a real writer and keeps only a count of the bytes. It traps on an empty block, a
// null pointer, a block above the chunk size or a total above c_maxOutput.
struct CountingSink : Utils::IBiWriterStream {
    explicit CountingSink(std::uint64_t chunkSize) : m_chunkSize(chunkSize) {}
    void Write(const void* pData, std::uint64_t size) override {
        if (size == 0 || size > m_chunkSize || pData == nullptr) __builtin_trap();
        m_total += size;
        if (m_total > c_maxOutput) __builtin_trap();  // the bound did not hold
    }
    std::uint64_t m_chunkSize;
    std::uint64_t m_total = 0;
};

}  // namespace

// The first two bytes choose the sizes, the rest is the stream. A byte of 0 gives size 1 and 255
// gives a chunk of 16321 and a block of 4081, so neither size is zero.
VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const int chunkSize = 1 + input.Byte() * 64;
    const std::size_t blockSize = 1 + input.Byte() * 16;
    const std::string_view stream = input.Rest();

    CountingSink sink(static_cast<std::uint64_t>(chunkSize));
    try {
        Utils::ZlibInflate pipe(sink, chunkSize, c_maxOutput);
        std::size_t pos = 0;
        bool finalized = false;
        while (pos < stream.size() && !finalized) {
            const std::size_t count = std::min(blockSize, stream.size() - pos);
            const int used = pipe.Inflate(stream.data() + pos, static_cast<int>(count), finalized);
            if (used < 0 || static_cast<std::size_t>(used) > count) __builtin_trap();
            // Only the end of the zlib stream may leave input unread. Before that the whole block
            // must be taken, which also keeps pos moving and the loop finite.
            if (!finalized && static_cast<std::size_t>(used) != count) __builtin_trap();
            pos += static_cast<std::size_t>(used);
        }
        // Also reached when the input stops before the stream ends: the totals must agree then
        // too.
        if (pipe.TotalOutput() != sink.m_total) __builtin_trap();
    } catch (const Utils::ZlibException&) {
    }
    return 0;
}

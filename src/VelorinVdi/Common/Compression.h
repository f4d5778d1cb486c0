#pragma once

#include <cstdint>
#include <optional>

#include "Utils/ByteArray.h"
#include "Utils/IBiWriterStream.h"

namespace VelorinVdi::Common {

// A sink that appends to one byte array, growing it when its capacity is exceeded.
class ByteArrBiStream : public Utils::IBiWriterStream {
public:
    explicit ByteArrBiStream(Utils::ByteArray& output) : m_output(output) {}

    void Write(const void* pData, std::uint64_t size) override;
    void WriteByte(std::uint8_t byte) override;

private:
    Utils::ByteArray& m_output;
};

// The most a tunnel text may inflate to; a stream that would give more is refused, so a
// peer's small body cannot exhaust memory.
constexpr std::uint64_t c_maxDecompressedSize = 64ull << 20;

// The zlib stream (RFC 1950, default level) of dataSize bytes (never empty). The output is
// reserved up front (reserve, else 1.5 x the input); *pReallocated tells whether that was
// too small.
Utils::ByteArray ZlipCompress(const void* pData, std::uint64_t dataSize, std::optional<std::uint64_t> reserve,
                              bool* pReallocated);

// The bytes of a complete zlib stream (never empty); reserve defaults to 8 x the input.
// Throws Utils::ZlibException: "ZlibInflate is not completed!" for a stream cut before
// its end, the inflater's own text for corrupt data or an output above maxOutput.
Utils::ByteArray ZlipDecompress(const Utils::ByteArray& stream, std::optional<std::uint64_t> reserve,
                                bool* pReallocated, std::uint64_t maxOutput = c_maxDecompressedSize);

}  // namespace VelorinVdi::Common

#pragma once

#include <cstdint>
#include <memory>

#include "Utils/IBiWriterStream.h"

namespace Utils {

// Turns a zlib stream (RFC 1950 only: no raw deflate, no gzip) back into bytes and hands
// them to the sink in pieces of at most chunkSize bytes. The total output is bounded by
// maxOutputSize: a stream that would inflate beyond it fails before the excess reaches
// the sink, so a peer's payload cannot exhaust memory.
class ZlibInflate {
public:
    ZlibInflate(IBiWriterStream& sink, int chunkSize, std::uint64_t maxOutputSize);
    ~ZlibInflate();
    ZlibInflate(const ZlibInflate&) = delete;
    ZlibInflate& operator=(const ZlibInflate&) = delete;

    // Inflates one block; returns the number of input bytes consumed (less than dataSize
    // only when the stream ended inside the block). finalized: the stream ended here.
    int Inflate(const void* pData, int dataSize, bool& finalized);

    // Begins a new stream into sink with a new bound, wherever the last one stopped (also
    // after a failure): as a new pipe would, keeping zlib's state and window allocated.
    void Restart(IBiWriterStream& sink, std::uint64_t maxOutputSize);
    std::uint64_t TotalOutput() const;

private:
    struct ZStream;
    std::unique_ptr<ZStream> m_stream;
};

}  // namespace Utils

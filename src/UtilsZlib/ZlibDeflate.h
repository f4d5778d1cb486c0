#pragma once

#include <memory>

#include "Utils/IBiWriterStream.h"

namespace Utils {

// Turns a sequence of blocks into one zlib stream (RFC 1950, default level) and hands
// the output to the sink in pieces of at most chunkSize bytes. The last block is passed
// with finalize set; after that the pipe takes nothing more.
class ZlibDeflate {
public:
    ZlibDeflate(IBiWriterStream& sink, int chunkSize);
    ~ZlibDeflate();
    ZlibDeflate(const ZlibDeflate&) = delete;
    ZlibDeflate& operator=(const ZlibDeflate&) = delete;

    void Deflate(const void* pData, int dataSize, bool finalize);
    // Begins a new stream into sink, wherever the last one stopped: the same bytes as a new
    // pipe's, without setting zlib's state up again (for many short streams in a row).
    void Restart(IBiWriterStream& sink);

private:
    struct ZStream;
    std::unique_ptr<ZStream> m_stream;
};

}  // namespace Utils

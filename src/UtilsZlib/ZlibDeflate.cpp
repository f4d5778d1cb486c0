/*
 * Compresses blocks into one zlib stream, passing the output through m_buff to the sink. The state
 * in m_stream carries over between calls until a finalizing block ends the stream; Restart opens
 * the next one. ZLIB_CONST has to come before zlib.h, where it makes next_in a pointer to const.
 */
#define ZLIB_CONST
#include "UtilsZlib/ZlibDeflate.h"

#include <zlib.h>

#include <vector>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "UtilsZlib/ZlibException.h"

namespace Utils {

struct ZlibDeflate::ZStream {
    ZStream(IBiWriterStream& sink, int chunkSize) : m_sink(&sink), m_buff(static_cast<std::size_t>(chunkSize)) {
        // Null allocation functions: zlib uses its own allocator.
        if (deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) != Z_OK) ESS_THROW(ZlibException, "deflateInit");
    }

    ~ZStream() { deflateEnd(&m_stream); }

    void Deflate(const void* pData, int dataSize, bool finalize) {
        ESS_ASSERT(pData != 0);
        ESS_ASSERT(dataSize > 0);
        ESS_ASSERT(!m_buff.empty());
        ESS_ASSERT(!m_finalize);
        m_finalize = finalize;

        m_stream.next_in = static_cast<const Bytef*>(pData);
        m_stream.avail_in = static_cast<uInt>(dataSize);
        // Without a flush zlib may hold input back, so a call can write nothing; Z_FINISH drives
        // out all that is held.
        const int flush = finalize ? Z_FINISH : Z_NO_FLUSH;
        int ret = Z_OK;
        for (;;) {
            m_stream.next_out = m_buff.data();
            m_stream.avail_out = static_cast<uInt>(m_buff.size());
            ret = deflate(&m_stream, flush);
            // Z_BUF_ERROR is let through: it means no progress, as when the round before filled
            // the buffer exactly and nothing is left.
            if (ret == Z_STREAM_ERROR) ESS_THROW(ZlibException, "deflate");

            const std::size_t produced = m_buff.size() - m_stream.avail_out;
            if (produced > 0) m_sink->Write(m_buff.data(), produced);
            // A full buffer may mean more output: with 1000-byte chunks, 2500 bytes come as 1000,
            // 1000 and 500, and the last ends the loop.
            if (m_stream.avail_out != 0) break;
        }
        if (finalize) ESS_ASSERT(ret == Z_STREAM_END);
        ESS_ASSERT(m_stream.avail_in == 0);
    }

    void Restart(IBiWriterStream& sink) {
        if (deflateReset(&m_stream) != Z_OK) ESS_THROW(ZlibException, "deflateReset");
        m_sink = &sink;
        m_finalize = false;
    }

    IBiWriterStream* m_sink;
    std::vector<Bytef> m_buff;
    z_stream m_stream{};
    bool m_finalize = false;
};

ZlibDeflate::ZlibDeflate(IBiWriterStream& sink, int chunkSize) : m_stream(std::make_unique<ZStream>(sink, chunkSize)) {}

ZlibDeflate::~ZlibDeflate() = default;

void ZlibDeflate::Deflate(const void* pData, int dataSize, bool finalize) { m_stream->Deflate(pData, dataSize, finalize); }

void ZlibDeflate::Restart(IBiWriterStream& sink) { m_stream->Restart(sink); }

}  // namespace Utils

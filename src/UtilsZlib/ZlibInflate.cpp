/*
 * Decompresses the blocks of one zlib stream through m_buff into the sink, checking the output
 * against a limit before it is written. Inflate takes blocks until it reports the end of the
 * stream or throws; Restart then makes the pipe ready again. ZLIB_CONST has to come before zlib.h,
 * so that next_in can take const data.
 */
#define ZLIB_CONST
#include "UtilsZlib/ZlibInflate.h"

#include <zlib.h>

#include <vector>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "UtilsZlib/ZlibException.h"

namespace Utils {

struct ZlibInflate::ZStream {
    ZStream(IBiWriterStream& sink, int chunkSize, std::uint64_t maxOutputSize)
        : m_sink(&sink), m_buff(static_cast<std::size_t>(chunkSize)), m_maxOutput(maxOutputSize) {
        m_stream.next_in = nullptr;
        m_stream.avail_in = 0;
        // The default window bits: the zlib wrapper only, windows up to 15 bits.
        if (inflateInit(&m_stream) != Z_OK) ESS_THROW(ZlibException, "inflateInit");
    }

    ~ZStream() { inflateEnd(&m_stream); }

    int Inflate(const void* pData, int dataSize, bool& finalized) {
        ESS_ASSERT(pData != 0);
        ESS_ASSERT(dataSize > 0);
        ESS_ASSERT(!m_buff.empty());
        ESS_ASSERT(!m_finalized);

        m_stream.next_in = static_cast<const Bytef*>(pData);
        m_stream.avail_in = static_cast<uInt>(dataSize);
        int ret = Z_OK;
        for (;;) {
            m_stream.next_out = m_buff.data();
            m_stream.avail_out = static_cast<uInt>(m_buff.size());
            ret = inflate(&m_stream, Z_NO_FLUSH);
            if (ret == Z_STREAM_ERROR) ESS_THROW(ZlibException, "inflate");
            // Preset dictionaries are not supported.
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR) ESS_THROW(ZlibException, "inflate error");

            const std::size_t produced = m_buff.size() - m_stream.avail_out;
            // The subtraction cannot wrap, as the total never passes the limit, while a sum could.
            // With a limit of 1000 and 900 written, a piece of 150 exceeds the 100 left and throws
            // before any of it is written.
            if (produced > m_maxOutput - m_totalOutput) ESS_THROW(ZlibException, "inflate output limit exceeded");
            if (produced > 0) {
                m_totalOutput += produced;
                m_sink->Write(m_buff.data(), produced);
            }
            // A full buffer may hide more output; if the stream ended exactly there, the extra
            // round yields 0 bytes and Z_STREAM_END again.
            if (m_stream.avail_out != 0) break;
        }

        finalized = m_finalized = (ret == Z_STREAM_END);
        // If the stream ends with 30 of 100 bytes unread, this gives 70, the offset where the data
        // after the stream begins.
        const int consumed = dataSize - static_cast<int>(m_stream.avail_in);
        if (consumed == dataSize || m_finalized) return consumed;
        ESS_THROW(ZlibException, "Block misalign!");
    }

    void Restart(IBiWriterStream& sink, std::uint64_t maxOutputSize) {
        if (inflateReset(&m_stream) != Z_OK) ESS_THROW(ZlibException, "inflateReset");
        m_sink = &sink;
        m_finalized = false;
        // Limit and total change together, which keeps the total within the limit.
        m_maxOutput = maxOutputSize;
        m_totalOutput = 0;
    }

    IBiWriterStream* m_sink;
    std::vector<Bytef> m_buff;
    z_stream m_stream{};
    bool m_finalized = false;
    std::uint64_t m_maxOutput;
    std::uint64_t m_totalOutput = 0;
};

ZlibInflate::ZlibInflate(IBiWriterStream& sink, int chunkSize, std::uint64_t maxOutputSize)
    : m_stream(std::make_unique<ZStream>(sink, chunkSize, maxOutputSize)) {}

ZlibInflate::~ZlibInflate() = default;

int ZlibInflate::Inflate(const void* pData, int dataSize, bool& finalized) { return m_stream->Inflate(pData, dataSize, finalized); }

void ZlibInflate::Restart(IBiWriterStream& sink, std::uint64_t maxOutputSize) {
    m_stream->Restart(sink, maxOutputSize);
}

std::uint64_t ZlibInflate::TotalOutput() const { return m_stream->m_totalOutput; }

}  // namespace Utils

#include "ObMeta/MsgPackSerializer.h"

#include <algorithm>
#include <utility>

namespace ObMeta {

namespace {

// Room for extra more bytes behind what out holds, in one allocation (growing at least
// twofold, so a record of many long values still costs few copies).
void Reserve(Utils::ByteArray& out, std::size_t extra) {
    if (out.Capacity() - out.Size() >= extra) return;
    Utils::ByteArray bigger(std::max(out.Size() + extra, 2 * out.Capacity()));
    if (out.Size() != 0) bigger.Append(std::as_const(out).Data(), out.Size(), false);
    out = std::move(bigger);
}

}  // namespace

void MsgPackStagedWriter::Flush() {
    if (m_used == 0) return;
    m_out.Append(m_stage, m_used, true);
    m_used = 0;
}

void MsgPackStagedWriter::Spill(const void* p, std::size_t n) {
    if (n < c_stageSize) {
        Flush();
        std::memcpy(m_stage, p, n);
        m_used = n;
        return;
    }
    // Longer than the stage: the array grows once for what is staged and these bytes,
    // which then go to it from their source.
    Reserve(m_out, m_used + n);
    Flush();
    m_out.Append(p, n, false);
}

}  // namespace ObMeta

#include "VelorinVdi/Common/SentDataTrack.h"

#include <algorithm>

namespace VelorinVdi::Common {

void SentDataTrack::Written(std::int64_t id, std::size_t packetBytes) {
    ++m_written;
    m_bytes += packetBytes;
    m_kept.push_back(Entry{id, m_bytes});
    std::size_t behind = 0;
    while (behind < m_kept.size() && m_bytes - m_kept[behind].m_streamEnd > c_keptBytesMax) ++behind;
    Forget(behind);
}

void SentDataTrack::Taken(std::uint64_t count) {
    // The first kept record is number m_written - m_kept.size() + 1 of the connection.
    const std::uint64_t firstKept = m_written - m_kept.size() + 1;
    if (count < firstKept) return;
    Forget(static_cast<std::size_t>(std::min<std::uint64_t>(count - firstKept + 1, m_kept.size())));
}

std::vector<std::int64_t> SentDataTrack::TakeAll() {
    std::vector<std::int64_t> ids;
    ids.reserve(m_kept.size());
    for (const Entry& entry : m_kept) ids.push_back(entry.m_id);
    m_kept.clear();
    m_written = 0;
    m_bytes = 0;
    return ids;
}

void SentDataTrack::Forget(std::size_t count) { m_kept.erase(m_kept.begin(), m_kept.begin() + count); }

}  // namespace VelorinVdi::Common

#include "VelorinVdi/Common/SentDataTrack.h"

#include <algorithm>

namespace VelorinVdi::Common {

void SentDataTrack::Written(std::int64_t id, std::size_t packetBytes) {
    ++m_written;
    m_bytes += packetBytes;
    if (!m_keeping) {
        ++m_unkept;
        return;
    }
    m_kept.push_back(Entry{id, m_written, m_bytes});
    while (!m_kept.empty() && m_bytes - m_kept.front().m_streamEnd > c_keptBytesMax) m_kept.pop_front();
}

bool SentDataTrack::Fits(std::size_t packetBytes) const {
    return m_kept.empty() || m_bytes + packetBytes - m_kept.front().m_streamEnd <= c_keptBytesMax;
}

void SentDataTrack::Taken(std::uint64_t count) {
    while (!m_kept.empty() && m_kept.front().m_number <= count) m_kept.pop_front();
}

void SentDataTrack::Refused(std::int64_t id) {
    const auto found = std::find_if(m_kept.begin(), m_kept.end(), [id](const Entry& e) { return e.m_id == id; });
    if (found != m_kept.end()) m_kept.erase(found);
}

void SentDataTrack::KeepNone() {
    m_keeping = false;
    m_unkept += m_kept.size();
    std::deque<Entry>().swap(m_kept);  // its blocks too: a connection may run for days
}

void SentDataTrack::KeepFromNow() {
    m_keeping = true;
}

std::vector<std::int64_t> SentDataTrack::TakeAll() {
    std::vector<std::int64_t> ids;
    ids.reserve(m_kept.size());
    for (const Entry& entry : m_kept) ids.push_back(entry.m_id);
    m_kept.clear();
    m_written = 0;
    m_bytes = 0;
    m_unkept = 0;
    m_keeping = true;
    return ids;
}

}  // namespace VelorinVdi::Common

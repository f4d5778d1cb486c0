/*
 * Stores one group's values and connections and keeps a running byte total in step with the
 * values. Expiry has no timer: entries are tested against the caller's nowMs when they are read,
 * listed or cleared out. Write adds to the total, and every removal goes through Erase, which
 * takes the entry's share off again. WriteGrowth lets a caller weigh a write before making it.
 */
#include "AppVdi/WinService/KeyValueGroup.h"

#include <algorithm>
#include <iterator>

#include "ESS/Raise.h"

namespace AppVdi::WinService {

bool KvValue::ExpiredAt(std::uint64_t nowMs) const {
    if (!m_ttlSec) return false;
    // A clock reading before the write counts as no time passed instead of wrapping. With 5 s to
    // live and a write at 1000, the entry is still live at 6000 and expired at 6001.
    const std::uint64_t elapsedMs = nowMs > m_writeMs ? nowMs - m_writeMs : 0;
    return static_cast<double>(elapsedMs) / 1000.0 > *m_ttlSec;
}

std::size_t KeyValueGroup::EntryBytes(const std::wstring& key, const std::wstring& value) {
    return (key.size() + value.size()) * sizeof(wchar_t) + c_entryOverheadBytes;
}

std::size_t KeyValueGroup::WriteGrowth(const std::wstring& key, const std::wstring& value) const {
    const std::size_t after = EntryBytes(key, value);
    const auto it = m_values.find(key);
    const std::size_t before = it == m_values.end() ? 0 : EntryBytes(key, it->second.m_text);
    // A shorter replacement gives 0, as the unsigned difference would wrap. A new key counts in
    // full, overhead included.
    return after > before ? after - before : 0;
}

void KeyValueGroup::Write(const std::wstring& key, std::wstring value, std::optional<int> ttlSec, std::uint64_t nowMs) {
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        if (m_values.size() >= c_maxKeys) DropExpired(nowMs);
        if (m_values.size() >= c_maxKeys) ESS_THROW(KvError, L"too many keys");
        it = m_values.emplace(key, KvValue()).first;
        // Charges key and overhead with an empty text, so the two lines below serve new and
        // replaced entries alike.
        m_storedBytes += EntryBytes(key, std::wstring());
    }
    // Adding before subtracting keeps the unsigned total from dipping below zero, and both sizes
    // must be read before the assignment replaces the old text and moves the new one.
    m_storedBytes += value.size() * sizeof(wchar_t);
    m_storedBytes -= it->second.m_text.size() * sizeof(wchar_t);
    it->second = KvValue{std::move(value), nowMs, ttlSec};
}

std::wstring KeyValueGroup::Read(const std::wstring& key, std::uint64_t nowMs) {
    const auto it = m_values.find(key);
    if (it == m_values.end()) return {};
    if (it->second.ExpiredAt(nowMs)) {
        Erase(it);
        return {};
    }
    return it->second.m_text;
}

std::wstring KeyValueGroup::ValueLines(std::uint64_t nowMs) {
    DropExpired(nowMs);
    std::wstring lines;
    for (const auto& [key, value] : m_values) {
        if (!lines.empty()) lines += L'\n';
        lines += L"  '" + key + L"': '" + value.m_text + L"'";
    }
    return lines;
}

bool KeyValueGroup::AddConnection(std::unique_ptr<IKvConnection>& conn) {
    if (m_connections.size() >= c_maxConnections) return false;
    m_connections.push_back(std::move(conn));
    return true;
}

// After true the connection is destroyed, so the caller's reference must not be used again.
bool KeyValueGroup::RemoveConnection(const IKvConnection& conn) {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [&conn](const std::unique_ptr<IKvConnection>& c) { return c.get() == &conn; });
    if (it == m_connections.end()) return false;
    // Out of the list first: a connection whose destruction reports back finds itself gone.
    std::unique_ptr<IKvConnection> gone = std::move(*it);
    m_connections.erase(it);
    return true;
}

void KeyValueGroup::DropExpired(std::uint64_t nowMs) {
    for (auto it = m_values.begin(); it != m_values.end();) {
        // Taken first because Erase invalidates it; the map's other iterators stay valid.
        const auto next = std::next(it);
        if (it->second.ExpiredAt(nowMs)) Erase(it);
        it = next;
    }
}

bool KeyValueGroup::Idle(std::uint64_t nowMs) {
    if (!m_connections.empty()) return false;
    DropExpired(nowMs);
    return m_values.empty();
}

void KeyValueGroup::Erase(Values::iterator it) {
    // The size is read from the entry, so this comes before the erase.
    m_storedBytes -= EntryBytes(it->first, it->second.m_text);
    m_values.erase(it);
}

}  // namespace AppVdi::WinService

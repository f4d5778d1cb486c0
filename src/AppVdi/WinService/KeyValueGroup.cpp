#include "AppVdi/WinService/KeyValueGroup.h"

#include <algorithm>

#include "ESS/Raise.h"

namespace AppVdi::WinService {

bool KvValue::ExpiredAt(std::uint64_t nowMs) const {
    if (!m_ttlSec) return false;
    const std::uint64_t elapsedMs = nowMs > m_writeMs ? nowMs - m_writeMs : 0;
    return static_cast<double>(elapsedMs) / 1000.0 > *m_ttlSec;
}

void KeyValueGroup::Write(const std::wstring& key, std::wstring value, std::optional<int> ttlSec, std::uint64_t nowMs) {
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        if (m_values.size() >= c_maxKeys) DropExpired(nowMs);
        if (m_values.size() >= c_maxKeys) ESS_THROW(KvError, L"too many keys");
        it = m_values.emplace(key, KvValue()).first;
    }
    it->second = KvValue{std::move(value), nowMs, ttlSec};
}

std::wstring KeyValueGroup::Read(const std::wstring& key, std::uint64_t nowMs) {
    const auto it = m_values.find(key);
    if (it == m_values.end()) return {};
    if (it->second.ExpiredAt(nowMs)) {
        m_values.erase(it);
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
    std::erase_if(m_values, [nowMs](const auto& entry) { return entry.second.ExpiredAt(nowMs); });
}

}  // namespace AppVdi::WinService

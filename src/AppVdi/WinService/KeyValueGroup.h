#pragma once

// The keys and connections of one logon session. Its bounds keep one peer from growing the
// service without limit: c_maxKeys values, c_maxConnections connections.
//
// Times are steady-clock milliseconds (64 bits, so nothing wraps); an entry whose time to
// live has passed reads as absent and is removed where a read or a status meets it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppVdi/WinService/KeyValueConnection.h"
#include "AppVdi/WinService/Utf16KeyOrder.h"
#include "ESS/Exceptions.h"

namespace AppVdi::WinService {

// A request the service refuses; its text is the reply's "result". Caused by peers, so
// neither traced by the exception log nor given a stack trace.
class KvError : public ESS::Exception, public ESS::INoStackTrace, public ESS::INonTraceable {
public:
    using ESS::Exception::Exception;
};

struct KvValue {
    std::wstring m_text;
    std::uint64_t m_writeMs = 0;
    std::optional<int> m_ttlSec;  // none: never expires

    // More than the time to live since the write (0: once a millisecond has passed,
    // negative: at once).
    bool ExpiredAt(std::uint64_t nowMs) const;
};

class KeyValueGroup {
public:
    static constexpr std::size_t c_maxKeys = 1024;
    static constexpr std::size_t c_maxConnections = 64;

    explicit KeyValueGroup(std::wstring luid) : m_luid(std::move(luid)) {}

    const std::wstring& Luid() const { return m_luid; }

    // Sets the key's value and time to live (none removes an earlier one). A new key in a
    // full group first drops the expired entries, then throws KvError "too many keys".
    void Write(const std::wstring& key, std::wstring value, std::optional<int> ttlSec, std::uint64_t nowMs);
    // The value; empty for an absent or expired key.
    std::wstring Read(const std::wstring& key, std::uint64_t nowMs);
    // "  'key': 'value'" per live key in key order, joined by "\n".
    std::wstring ValueLines(std::uint64_t nowMs);
    std::size_t KeyCount() const { return m_values.size(); }

    // Appends the connection; false (and the connection left with the caller) when the group
    // holds c_maxConnections already.
    [[nodiscard]] bool AddConnection(std::unique_ptr<IKvConnection>& conn);
    // Removes and destroys it; false when it is not here.
    bool RemoveConnection(const IKvConnection& conn);
    const std::vector<std::unique_ptr<IKvConnection>>& Connections() const { return m_connections; }

private:
    void DropExpired(std::uint64_t nowMs);

    std::wstring m_luid;
    std::map<std::wstring, KvValue, Utf16Less> m_values;
    std::vector<std::unique_ptr<IKvConnection>> m_connections;
};

}  // namespace AppVdi::WinService

#pragma once

// The keys and connections of one logon session. Its bounds keep one peer from growing the
// service without limit: c_maxKeys values, c_maxConnections connections. It counts the bytes
// its entries hold (StoredBytes), so that the service can bound what an account holds over
// all its logon sessions.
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
    // What an entry costs beyond its characters: the map's node and the two texts' own parts.
    static constexpr std::size_t c_entryOverheadBytes = 128;

    // The bytes an entry holds, as stored: each character of key and value (a wide
    // character), plus c_entryOverheadBytes.
    static std::size_t EntryBytes(const std::wstring& key, const std::wstring& value);

    // account: whom the logon id belongs to (its uid part).
    KeyValueGroup(std::wstring luid, std::wstring account) : m_luid(std::move(luid)), m_account(std::move(account)) {}

    const std::wstring& Luid() const { return m_luid; }
    const std::wstring& Account() const { return m_account; }

    // Sets the key's value and time to live (none removes an earlier one). A new key in a
    // full group first drops the expired entries, then throws KvError "too many keys".
    void Write(const std::wstring& key, std::wstring value, std::optional<int> ttlSec, std::uint64_t nowMs);
    // The value; empty for an absent or expired key.
    std::wstring Read(const std::wstring& key, std::uint64_t nowMs);
    // "  'key': 'value'" per live key in key order, joined by "\n".
    std::wstring ValueLines(std::uint64_t nowMs);
    std::size_t KeyCount() const { return m_values.size(); }
    // The bytes of all entries, expired ones that are still there included.
    std::size_t StoredBytes() const { return m_storedBytes; }
    // How many bytes more the group would hold after writing key = value (0: none more).
    std::size_t WriteGrowth(const std::wstring& key, const std::wstring& value) const;
    // Removes the entries whose time to live has passed.
    void DropExpired(std::uint64_t nowMs);
    // Holds no live entry and no connection: nothing a client could find in it, so it may
    // be let go (a later connection of its logon session finds an empty group again).
    bool Idle(std::uint64_t nowMs);

    // Appends the connection; false (and the connection left with the caller) when the group
    // holds c_maxConnections already.
    [[nodiscard]] bool AddConnection(std::unique_ptr<IKvConnection>& conn);
    // Removes and destroys it; false when it is not here.
    bool RemoveConnection(const IKvConnection& conn);
    const std::vector<std::unique_ptr<IKvConnection>>& Connections() const { return m_connections; }

private:
    using Values = std::map<std::wstring, KvValue, Utf16Less>;

    void Erase(Values::iterator it);

    std::wstring m_luid;
    std::wstring m_account;
    Values m_values;
    std::size_t m_storedBytes = 0;
    std::vector<std::unique_ptr<IKvConnection>> m_connections;
};

}  // namespace AppVdi::WinService

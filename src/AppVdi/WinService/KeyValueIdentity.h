#pragma once

// Who a new connection of the key-value service belongs to: its logon id from the owner
// lookup of its two addresses (run on a set-up worker, never on the service's thread), and
// what the service logs when there is none.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObWebSock/SockAddrInfo.h"
#include "Utils/WorkerThread.h"

namespace AppVdi::WinService {

class KeyValueIdentity {
public:
    // The logon id of the process that owns the connection; throws when there is none.
    using LookupFn = std::function<std::wstring(const ObWebSock::SockAddrInfo&)>;

    // emulateBadLuid: every second connection counts as unknown (a test switch).
    KeyValueIdentity(LookupFn lookup, bool emulateBadLuid);

    // Counts the connection; the empty text when its owner is unknown: no addresses, a lookup
    // that throws, or an even connection under emulateBadLuid (no lookup then).
    std::wstring LuidFor(const std::optional<ObWebSock::SockAddrInfo>& addr);

    // LuidFor in two steps, for a lookup that runs on another thread: the counting on the
    // service's thread (false: unknown, without a lookup), then the lookup anywhere.
    [[nodiscard]] bool NeedsLookup(const std::optional<ObWebSock::SockAddrInfo>& addr);
    // The empty text when the lookup throws.
    static std::wstring Lookup(const LookupFn& lookup, const ObWebSock::SockAddrInfo& addr);
    const LookupFn& GetLookup() const { return m_lookup; }

private:
    LookupFn m_lookup;
    bool m_emulateBadLuid;
    std::uint64_t m_connections = 0;
};

// Logs a connection whose owner is unknown: "LUID is empty for port {}" each time; with a
// listing (debug mode only) also the system's connection listing for that port, made on a
// worker thread of its own (a child process must not hold up the service's thread), at
// most once per c_listingIntervalMs.
class UnknownOwnerReport {
public:
    using ListingFn = std::function<std::wstring(int port)>;
    using NowMsFn = std::function<std::uint64_t()>;

    static constexpr std::uint64_t c_listingIntervalMs = 10000;

    // log must outlive the report; an empty listing lists nothing.
    UnknownOwnerReport(const ObLogV2::Log& log, ListingFn listing, NowMsFn nowMs);
    // Waits for a listing still running.
    ~UnknownOwnerReport();

    void Report(int port);

private:
    const ObLogV2::Log& m_log;
    ListingFn m_listing;
    NowMsFn m_nowMs;
    std::optional<std::uint64_t> m_lastListingMs;
    std::unique_ptr<Utils::IWorkerThread> m_worker;
};

}  // namespace AppVdi::WinService

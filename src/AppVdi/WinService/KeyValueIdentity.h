#pragma once

// Who a new connection of the key-value service belongs to: its logon id from the owner
// lookup of its two addresses (run on a set-up worker, never on the service's thread), or why
// there is none; and what the service logs of the connections without one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ObLogV2/AccountRefusalRuns.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObWebSock/SockAddrInfo.h"
#include "Utils/WorkerThread.h"

namespace AppVdi::WinService {

// A connection's owner: its logon id, or why it is not known.
struct KvOwner {
    std::wstring m_luid;    // empty: unknown
    std::wstring m_reason;  // why it is unknown: told to the caller and logged
};

class KeyValueIdentity {
public:
    // The logon id of the process that owns the connection; throws, saying why, when there is none.
    using LookupFn = std::function<std::wstring(const ObWebSock::SockAddrInfo&)>;

    // emulateBadLuid: every second connection counts as unknown (a test switch).
    KeyValueIdentity(LookupFn lookup, bool emulateBadLuid);

    // Counts the connection and finds its owner: unknown when it has no addresses, when the
    // lookup throws, or for an even connection under emulateBadLuid (no lookup then).
    KvOwner OwnerOf(const std::optional<ObWebSock::SockAddrInfo>& addr);

    // OwnerOf in two steps, for a lookup that runs on another thread: the counting on the
    // service's thread (the reason when the owner is unknown without a lookup), then the
    // lookup anywhere.
    [[nodiscard]] std::optional<std::wstring> UnknownWithoutLookup(const std::optional<ObWebSock::SockAddrInfo>& addr);
    // The lookup's exception text is the reason when it throws.
    static KvOwner Lookup(const LookupFn& lookup, const ObWebSock::SockAddrInfo& addr);
    const LookupFn& GetLookup() const { return m_lookup; }

private:
    LookupFn m_lookup;
    bool m_emulateBadLuid;
    std::uint64_t m_connections = 0;
};

// Logs the connections whose owner is unknown. Any number of accounts may open them in a loop,
// so a run of them is one Warning, "LUID is empty for port {} ...", with the reason of
// the first, and the count of the others when the run ends (ObLogV2::AccountRefusalRuns): no
// Error, no stack trace. With a listing (debug mode only) also the system's connection listing
// for the port, made on a worker thread of its own (a child process must not hold up the
// service's thread), at most once per c_listingIntervalMs.
class UnknownOwnerReport {
public:
    using ListingFn = std::function<std::wstring(int port)>;
    using NowMsFn = std::function<std::uint64_t()>;

    static constexpr std::uint64_t c_listingIntervalMs = 10000;
    // The account of a connection whose socket's account is not known either.
    static constexpr std::uint32_t c_noAccount = 0xFFFFFFFF;

    // log must outlive the report; an empty listing lists nothing; nowMs is also the runs' clock.
    UnknownOwnerReport(const ObLogV2::Log& log, ListingFn listing, NowMsFn nowMs);
    // Waits for a listing still running; writes the counts of the runs going on.
    ~UnknownOwnerReport();

    void Report(int port, std::uint32_t account, const std::wstring& reason);
    // Writes the counts of the runs that have ended; called on the service's other events.
    void Flush() { m_runs.Flush(); }

private:
    const ObLogV2::Log& m_log;
    ListingFn m_listing;
    NowMsFn m_nowMs;
    std::optional<std::uint64_t> m_lastListingMs;
    ObLogV2::AccountRefusalRuns m_runs;
    std::unique_ptr<Utils::IWorkerThread> m_worker;
};

}  // namespace AppVdi::WinService

/*
 * Finds the owner of a connection and reports connections whose owner stays unknown. OwnerOf first
 * applies the checks that need no look-up, then runs the look-up and turns its exceptions into a
 * reason. The report logs through a per-account run counter and now and then has a network listing
 * made on a background thread.
 */
#include "AppVdi/WinService/KeyValueIdentity.h"

#include <chrono>
#include <exception>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/ExceptionInfo.h"

namespace AppVdi::WinService {

KeyValueIdentity::KeyValueIdentity(LookupFn lookup, bool emulateBadLuid)
    : m_lookup(std::move(lookup)), m_emulateBadLuid(emulateBadLuid) {
    ESS_ASSERT(m_lookup);
}

KvOwner KeyValueIdentity::OwnerOf(const std::optional<ObWebSock::SockAddrInfo>& addr) {
    if (std::optional<std::wstring> reason = UnknownWithoutLookup(addr)) return {std::wstring(), std::move(*reason)};
    return Lookup(m_lookup, *addr);
}

// Each call counts as one connection, so call it once for each; under emulation the second, fourth
// and so on are turned away.
std::optional<std::wstring> KeyValueIdentity::UnknownWithoutLookup(const std::optional<ObWebSock::SockAddrInfo>& addr) {
    ++m_connections;
    if (m_emulateBadLuid && m_connections % 2 == 0) {
        return L"every second connection counts as of unknown owner (VelKeyValueEmulateBadLuid)";
    }
    if (!addr) return L"the connection's addresses cannot be read";
    return std::nullopt;
}

KvOwner KeyValueIdentity::Lookup(const LookupFn& lookup, const ObWebSock::SockAddrInfo& addr) {
    try {
        return {lookup(addr), std::wstring()};
    } catch (const std::exception& e) {
        std::wstring reason = Utils::ExceptionInfo(e).m_messageText;
        // An exception without a message still yields a reason to log.
        return {std::wstring(), reason.empty() ? L"its owner's look-up failed" : std::move(reason)};
    }
}

namespace {

// Puts the run counter on the same millisecond clock as the listing interval.
ObLogV2::AccountRefusalRuns::Clock RunClock(const UnknownOwnerReport::NowMsFn& nowMs) {
    return [nowMs] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(nowMs()); };
}

}  // namespace

UnknownOwnerReport::UnknownOwnerReport(const ObLogV2::Log& log, ListingFn listing, NowMsFn nowMs)
    : m_log(log),
      m_listing(std::move(listing)),
      m_nowMs(std::move(nowMs)),
      m_runs(m_log, ObLogV2::TagWarning(), "connections without a known owner", RunClock(m_nowMs)) {
    ESS_ASSERT(m_nowMs);
}

// Queued jobs use m_log and m_listing through this, so the worker goes before the members do.
UnknownOwnerReport::~UnknownOwnerReport() { m_worker.reset(); }

void UnknownOwnerReport::Report(int port, std::uint32_t account, const std::wstring& reason) {
    if (m_runs.Refused(account)) {
        m_log.Add(ObLogV2::TagWarning(),
                  L"LUID is empty for port {} (uid {}): {}; further connections without a known owner are only "
                  L"counted",
                  port, account, reason);
    }
    if (!m_listing) return;
    const std::uint64_t now = m_nowMs();
    // One interval covers all ports and accounts, counted from when a listing was last asked for;
    // the first call passes at once.
    if (m_lastListingMs && now - *m_lastListingMs < c_listingIntervalMs) return;
    m_lastListingMs = now;
    if (!m_worker) m_worker = Utils::CreateBackgroundThread("KvNetStats");
    // The listing is made inside the job, off the caller's thread.
    m_worker->Exec([this, port] { m_log.Add(ObLogV2::TagInfo(), L"NetStats for {}:\n {}", port, m_listing(port)); });
}

}  // namespace AppVdi::WinService

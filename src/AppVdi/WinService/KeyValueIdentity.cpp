#include "AppVdi/WinService/KeyValueIdentity.h"

#include <exception>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"

namespace AppVdi::WinService {

KeyValueIdentity::KeyValueIdentity(LookupFn lookup, bool emulateBadLuid)
    : m_lookup(std::move(lookup)), m_emulateBadLuid(emulateBadLuid) {
    ESS_ASSERT(m_lookup);
}

std::wstring KeyValueIdentity::LuidFor(const std::optional<ObWebSock::SockAddrInfo>& addr) {
    return NeedsLookup(addr) ? Lookup(m_lookup, *addr) : std::wstring();
}

bool KeyValueIdentity::NeedsLookup(const std::optional<ObWebSock::SockAddrInfo>& addr) {
    ++m_connections;
    if (m_emulateBadLuid && m_connections % 2 == 0) return false;
    return addr.has_value();
}

std::wstring KeyValueIdentity::Lookup(const LookupFn& lookup, const ObWebSock::SockAddrInfo& addr) {
    try {
        return lookup(addr);
    } catch (const std::exception&) {
        return {};
    }
}

UnknownOwnerReport::UnknownOwnerReport(const ObLogV2::Log& log, ListingFn listing, NowMsFn nowMs)
    : m_log(log), m_listing(std::move(listing)), m_nowMs(std::move(nowMs)) {
    ESS_ASSERT(m_nowMs);
}

UnknownOwnerReport::~UnknownOwnerReport() { m_worker.reset(); }

void UnknownOwnerReport::Report(int port) {
    m_log.Add(ObLogV2::TagError(), "LUID is empty for port {}", port);
    if (!m_listing) return;
    const std::uint64_t now = m_nowMs();
    if (m_lastListingMs && now - *m_lastListingMs < c_listingIntervalMs) return;
    m_lastListingMs = now;
    if (!m_worker) m_worker = Utils::CreateBackgroundThread("KvNetStats");
    m_worker->Exec([this, port] { m_log.Add(ObLogV2::TagInfo(), L"NetStats for {}:\n {}", port, m_listing(port)); });
}

}  // namespace AppVdi::WinService

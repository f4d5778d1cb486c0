#include "AppVdi/WinService/LookupGate.h"

#include <optional>
#include <utility>

#include "AppVdi/WinService/SockWrapper.h"
#include "ObLogV2/ObLogTagV2.h"

namespace AppVdi::WinService {

namespace {

SocketAccountFn KernelUnlessGiven(SocketAccountFn fn) {
    if (fn) return fn;
    return [](const ObWebSock::SockAddrInfo& addr) { return SocketAccount(addr.m_local, addr.m_remote); };
}

}  // namespace

LookupGate::LookupGate(const ObLogV2::Log& log, const LookupLimits& limits, SocketAccountFn socketAccount)
    : m_log(log), m_limits(limits), m_socketAccount(KernelUnlessGiven(std::move(socketAccount))), m_quota(limits) {}

LookupGate::Place LookupGate::Take(SockWrapper& socket) {
    const std::optional<ObWebSock::SockAddrInfo> addr = socket.Socket().GetAddrInfo();
    const std::optional<std::uint32_t> account = addr ? m_socketAccount(*addr) : std::nullopt;
    if (!account) {
        m_log.Add(ObLogV2::TagInfo(), "Connection from port {} is gone before its look-up", socket.PeerPort());
        return {};
    }
    LookupQuota::Taken taken = m_quota.Take(*account);
    if (!taken.m_ticket) {
        if (m_refusals.Refused()) {
            m_log.Add(ObLogV2::TagWarning(),
                      L"Connection from port {} closed: {}; further refusals are only counted until one is let in",
                      socket.PeerPort(), LookupRefusalText(taken.m_admission, *account, m_limits));
        }
        return {};
    }
    if (const std::uint64_t more = m_refusals.Admitted(); more > 0) {
        m_log.Add(ObLogV2::TagInfo(), "{} more connections were refused over a look-up cap", more);
    }
    return {*account, std::move(taken.m_ticket)};
}

}  // namespace AppVdi::WinService

#include "AppVdi/WinService/LookupQuota.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/Mutex.h"
#include "VelorinVdi/Common/CfgParams.h"

namespace AppVdi::WinService {

LookupLimits LookupLimitsFor(int perAccount, int perHost, int budgetMs, std::uint64_t descriptorLimit) {
    const auto atLeastOne = [](std::uint64_t n) { return static_cast<std::size_t>(std::max<std::uint64_t>(n, 1)); };
    LookupLimits limits;
    limits.m_perAccount = atLeastOne(static_cast<std::uint64_t>(std::max(perAccount, 0)));
    limits.m_perHost = atLeastOne(std::min(static_cast<std::uint64_t>(std::max(perHost, 0)), descriptorLimit / 8));
    limits.m_budget = std::chrono::milliseconds(std::max(budgetMs, 1));
    return limits;
}

LookupLimits ConfiguredLookupLimits() {
    const VelorinVdi::Common::CfgParams& cfg = *VelorinVdi::Common::g_cfgParams.operator->();
    return LookupLimitsFor(cfg.m_velServiceMaxLookupsPerAccount, cfg.m_velServiceMaxLookups,
                           cfg.m_velServiceLookupBudgetMs, Platform::CurrentDescriptorLimits().m_soft);
}

struct LookupQuota::State {
    explicit State(const LookupLimits& limits) : m_limits(limits) {}
    const LookupLimits m_limits;
    mutable Platform::Mutex m_mutex;
    std::unordered_map<std::uint32_t, std::size_t> m_held;  // accounts holding any
    std::size_t m_total = 0;

    void Release(std::uint32_t account) {
        std::lock_guard<Platform::Mutex> lock(m_mutex);
        const auto it = m_held.find(account);
        ESS_ASSERT(it != m_held.end() && m_total > 0);
        --m_total;
        if (--it->second == 0) m_held.erase(it);
    }
};

LookupQuota::LookupQuota(const LookupLimits& limits) : m_state(std::make_shared<State>(limits)) {
    ESS_ASSERT(limits.m_perAccount > 0 && limits.m_perHost > 0);
}

LookupQuota::Taken LookupQuota::Take(std::uint32_t account) {
    {
        std::lock_guard<Platform::Mutex> lock(m_state->m_mutex);
        const auto it = m_state->m_held.find(account);
        if (it != m_state->m_held.end() && it->second >= m_state->m_limits.m_perAccount) {
            return {LookupAdmission::RefuseAccount, nullptr};
        }
        if (m_state->m_total >= m_state->m_limits.m_perHost) return {LookupAdmission::RefuseHost, nullptr};
        ++m_state->m_held[account];
        ++m_state->m_total;
    }
    // The ticket's own object is nothing: its deleter gives the place back.
    static const char c_token = 0;
    Ticket ticket(&c_token, [state = m_state, account](const void*) { state->Release(account); });
    return {LookupAdmission::Admit, std::move(ticket)};
}

std::size_t LookupQuota::Held(std::uint32_t account) const {
    std::lock_guard<Platform::Mutex> lock(m_state->m_mutex);
    const auto it = m_state->m_held.find(account);
    return it == m_state->m_held.end() ? 0 : it->second;
}

std::size_t LookupQuota::Held() const {
    std::lock_guard<Platform::Mutex> lock(m_state->m_mutex);
    return m_state->m_total;
}

std::wstring LookupRefusalText(LookupAdmission why, std::uint32_t account, const LookupLimits& limits) {
    switch (why) {
        case LookupAdmission::RefuseAccount:
            return fmt::format(L"{} connections of uid {} wait for their caller's look-up already",
                               limits.m_perAccount, account);
        case LookupAdmission::RefuseHost:
            return fmt::format(L"{} connections wait for their caller's look-up already (uid {})", limits.m_perHost,
                               account);
        case LookupAdmission::Admit:
            break;
    }
    return {};
}

}  // namespace AppVdi::WinService

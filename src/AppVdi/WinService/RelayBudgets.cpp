#include "AppVdi/WinService/RelayBudgets.h"

#include <iterator>

#include "AppVdi/WinService/SessionRelay.h"
#include "VelorinVdi/Common/CfgParams.h"

namespace AppVdi::WinService {

// The configuration's least budget holds the largest frame the relay carries.
static_assert(static_cast<std::size_t>(VelorinVdi::Common::CfgParams::c_minRelayBytesPerAccount) >=
              SessionRelay::c_maxFrameBytes + 8 * 1024 * 1024);
static_assert(RelayBudgets::c_defaultBytesPerAccount >=
              static_cast<std::size_t>(VelorinVdi::Common::CfgParams::c_minRelayBytesPerAccount));

std::shared_ptr<const AccountRelayBudgets> RelayBudgets::For(std::uint32_t account) {
    std::weak_ptr<const AccountRelayBudgets>& entry = m_budgets[account];
    std::shared_ptr<const AccountRelayBudgets> budgets = entry.lock();
    if (!budgets) {
        // The accounts whose sockets are all gone leave their places to be reused.
        for (auto it = m_budgets.begin(); it != m_budgets.end();) {
            it = it->second.expired() && it->first != account ? m_budgets.erase(it) : std::next(it);
        }
        const auto onPause = [this, account](bool fromDesktop) -> std::function<void()> {
            if (!m_onPause) return {};
            return [onPause = m_onPause, account, fromDesktop] { onPause(account, fromDesktop); };
        };
        budgets = std::make_shared<const AccountRelayBudgets>(AccountRelayBudgets{
            ObWebSock::ReadBudget::Make(m_bytes, onPause(true)), ObWebSock::ReadBudget::Make(m_bytes, onPause(false))});
        entry = budgets;
    }
    return budgets;
}

}  // namespace AppVdi::WinService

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

RelayBudgets::RelayBudgets(std::size_t bytesPerDirection, std::size_t hostBytesPerDirection)
    : m_bytes(bytesPerDirection),
      m_fromDesktopHost(std::make_shared<ObWebSock::ReadBudgetPool>(hostBytesPerDirection)),
      m_fromUserHost(std::make_shared<ObWebSock::ReadBudgetPool>(hostBytesPerDirection)) {}

std::shared_ptr<const AccountRelayBudgets> RelayBudgets::For(std::uint32_t account) {
    std::weak_ptr<const AccountRelayBudgets>& entry = m_budgets[account];
    std::shared_ptr<const AccountRelayBudgets> budgets = entry.lock();
    if (!budgets) {
        // The accounts whose sockets are all gone leave their places to be reused.
        for (auto it = m_budgets.begin(); it != m_budgets.end();) {
            it = it->second.expired() && it->first != account ? m_budgets.erase(it) : std::next(it);
        }
        const auto onPause = [this, account](bool fromDesktop) -> ObWebSock::ReadBudget::PauseFn {
            if (!m_onPause) return {};
            return [onPause = m_onPause, account, fromDesktop](bool byHost) { onPause(account, fromDesktop, byHost); };
        };
        // Root, the system's own, is never held back by what other accounts hold.
        const bool exempt = account == 0;
        budgets = std::make_shared<const AccountRelayBudgets>(
            AccountRelayBudgets{ObWebSock::ReadBudget::Make(m_bytes, onPause(true), m_fromDesktopHost, exempt),
                                ObWebSock::ReadBudget::Make(m_bytes, onPause(false), m_fromUserHost, exempt)});
        entry = budgets;
    }
    return budgets;
}

}  // namespace AppVdi::WinService

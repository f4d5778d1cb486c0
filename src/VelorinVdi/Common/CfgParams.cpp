/*
 * Checks configured numbers against their limits and derives a few values from the settings. A
 * check returns silently when the value is acceptable and otherwise throws with the limit and the
 * value in the text.
 */
#include "VelorinVdi/Common/CfgParams.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "AppUtils/DebugMode.h"
#include "ESS/Raise.h"
#include "Utils/ExeName.h"
#include "iCore/MsgTimer.h"

namespace VelorinVdi::Common {

const AppUtils::CfgExtSect<CfgParams> g_cfgParams;

std::string CfgParams::DefaultJsArgsNow() {
    // The order matters: until the executable name is initialized, debug mode is not asked for and
    // counts as off.
    return DefaultJsArgs(Utils::ExeName::IsInitialized() && AppUtils::IsDebugMode());
}

// Stops the build if this limit and the timer's drift apart.
static_assert(static_cast<std::uint32_t>(CfgParams::c_maxReconnIntervalMs) == iCore::details::c_maxTimerIntervalMs);

void CfgParams::CheckReconnInterval(int ms) {
    // Only the upper end is checked; zero and negative values pass.
    if (ms <= c_maxReconnIntervalMs) return;
    ESS::Throw<ESS::Exception>(ESS_LOCATION, "the reconnect window is at most " + std::to_string(c_maxReconnIntervalMs) +
                                                 " ms (15 days), not " + std::to_string(ms));
}

void CfgParams::CheckCap(int cap) {
    if (cap >= 1) return;
    ESS::Throw<ESS::Exception>(ESS_LOCATION, "a cap of at least 1 expected, not " + std::to_string(cap));
}

void CfgParams::CheckRelayBytes(int bytes) {
    if (bytes >= c_minRelayBytesPerAccount) return;
    ESS::Throw<ESS::Exception>(ESS_LOCATION, "at least " + std::to_string(c_minRelayBytesPerAccount) +
                                                 " bytes expected (the largest relayed frame and 8 MiB), not " +
                                                 std::to_string(bytes));
}

std::chrono::milliseconds ConfiguredStallLimit() {
    // A negative setting becomes 0: -5 gives 0 ms.
    return std::chrono::milliseconds(std::max(g_cfgParams->m_velVdiWsStallLimitMs, 0));
}

std::string CfgParams::IntFieldName(int CfgParams::*member) { return AppUtils::CfgMemberName(member); }

}  // namespace VelorinVdi::Common

/*
 * Turns two raw configuration values into checked debugging settings and formats byte statistics
 * as text. Both readers fetch their text through RawValue: an absent key quietly gives the off
 * value, while unusable text gives the same value after a Warning from WarnIgnored. Nothing is
 * cached here, so each call looks its key up again.
 */
#include "VdiCommon/MbcAdapterKeys.h"

#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "AppUtils/CfgExtensions.h"
#include "ESS/Exceptions.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Utils/OptionsMap.h"
#include "Utils/StringUtils.h"

namespace VdiCommon {

namespace {

const AppUtils::RawCfgKey g_maxPacketSizeKey(c_maxPacketSizeKey);
const AppUtils::RawCfgKey g_lossKey(c_lossKey);

// The process's configuration file, looked up by exact key.
std::optional<std::string> RawValue(const char* key) { return AppUtils::CfgExtensions::Instance().GetRawValue(key); }

void WarnIgnored(const ObLogV2::Log& log, const char* key, const std::string& text, const char* why) {
    log.Add(ObLogV2::StandardTags::Instance().warning, "{} '{}' ignored: {}", key, text, why);
}

}  // namespace

std::optional<std::size_t> ReadMaxPacketSizeKey(const ObLogV2::Log& log) {
    const std::optional<std::string> text = RawValue(c_maxPacketSizeKey);
    if (!text) return std::nullopt;
    std::size_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // The empty test must come before front(). The whole text has to be digits: "1400" passes,
    // "1400x" leaves ptr short of end, a number too big for size_t sets ec, and "0" is refused by
    // value.
    if (text->empty() || text->front() < '0' || text->front() > '9' || ec != std::errc() || ptr != end || value == 0) {
        WarnIgnored(log, c_maxPacketSizeKey, *text, "not a positive decimal number");
        return std::nullopt;
    }
    return value;
}

LossSettings ReadLossKey(const ObLogV2::Log& log) {
    const std::optional<std::string> text = RawValue(c_lossKey);
    if (!text) return {};
    std::optional<int> dropAfter;
    std::optional<bool> wholePack;
    try {
        const auto options = Utils::ParseOptionsMapCont<Utils::OptionsMap>(*text);
        dropAfter = Utils::Extract<int>(options, "dropAfterSec", false);
        wholePack = Utils::Extract<bool>(options, "dropWholePack", false);
    } catch (const ESS::Exception&) {
        // the same warning as a missing key below
    }
    // Tests presence, not value: "dropAfterSec=0;dropWholePack=1" passes without a Warning and
    // means off. Both are tested because an exception at the second key leaves the first one set.
    if (!dropAfter || !wholePack) {
        WarnIgnored(log, c_lossKey, *text, "needs dropAfterSec=<int> and dropWholePack=<bool>");
        return {};
    }
    return {*dropAfter, *wholePack};
}

std::string ByteStatsText(const SessTranspLayer::StlStatistics::Element& stats) {
    // Leaves before the division by Count() below.
    if (stats.Empty()) return "N/A";
    const auto size = [](std::uint64_t bytes) {
        return Utils::FormatSize(static_cast<std::int64_t>(bytes), 1024, 1, "%1%%2%");
    };
    return fmt::format("count {}, total {}bytes, avg {}bytes", stats.Count(), size(stats.Sum()),
                       size(stats.Sum() / stats.Count()));
}

}  // namespace VdiCommon

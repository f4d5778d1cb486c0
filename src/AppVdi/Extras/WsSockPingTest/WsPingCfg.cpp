/*
 * Builds the ping's cycle sizes from an optional JSON text. FromText starts from the defaults,
 * lets ReadMember overwrite each one that the JSON names, and then checks the four values
 * together. GetWsPingCfg does this once for the process with the raw configuration value and hands
 * out the same object from then on.
 */
#include "AppVdi/Extras/WsSockPingTest/WsPingCfg.h"

#include <limits>

#include <fmt/xchar.h>
#include <memory>

#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/CfgExtensions.h"
#include "ESS/Raise.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"

namespace AppVdi::Extras::WsPing {

namespace {

// Read by exact name below.
const AppUtils::RawCfgKey g_wsPingKey("WsPingJson");

// A missing member leaves value untouched, which is how the default survives.
void ReadMember(const Utils::JsonNode& root, const wchar_t* name, int& value) {
    const Utils::JsonNode::NodePtr node = root.FindByPath(name);
    if (!node) return;
    std::int64_t v = 0;
    try {
        v = node->AsInt();
    } catch (const Utils::JsonNode::Error&) {
        // A value AsInt refuses is replaced by one that is certainly outside int, so it takes the
        // same error path as a number that is too large.
        v = std::numeric_limits<std::int64_t>::max();
    }
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        ESS::Throw<WsPingCfgError>(ESS_LOCATION, std::wstring(L"WsPingJson: \"") + name + L"\" is no 32-bit integer: " +
                                                     node->ToString());
    }
    value = static_cast<int>(v);
}

}  // namespace

WsPingCfg WsPingCfg::FromText(const std::optional<std::string>& text) {
    WsPingCfg cfg;
    if (!text || text->empty()) return cfg;
    const std::wstring json = Utils::Utf8ToWide(*text);
    if (!Utils::JsonNode::IsValidJson(json)) return cfg;
    std::unique_ptr<Utils::JsonNode> root;
    try {
        root = std::make_unique<Utils::JsonNode>(json);
    } catch (const Utils::JsonNode::Error&) {
        return cfg;  // a single value: no members
    }
    ReadMember(*root, L"cntMin", cfg.cntMin);
    ReadMember(*root, L"cntMax", cfg.cntMax);
    ReadMember(*root, L"lenMin", cfg.lenMin);
    ReadMember(*root, L"lenMax", cfg.lenMax);
    // Checked after the merge, so a single member can clash with a default: {"cntMin": 10} alone
    // leaves cntMax at 5, and 10 > 5 throws.
    if (cfg.cntMin < 0 || cfg.cntMin > cfg.cntMax || cfg.lenMin < 0 || cfg.lenMin > cfg.lenMax || cfg.lenMax > c_maxLen) {
        ESS::Throw<WsPingCfgError>(ESS_LOCATION, fmt::format(L"WsPingJson: the counts {}..{} and lengths {}..{} make no cycle "
                                                             L"(0 <= min <= max, lengths up to {})",
                                                             cfg.cntMin, cfg.cntMax, cfg.lenMin, cfg.lenMax, c_maxLen));
    }
    return cfg;
}

const WsPingCfg& GetWsPingCfg() {
    // If FromText throws, the static stays uninitialised and the next call reads and checks the
    // configuration again.
    static const WsPingCfg cfg = WsPingCfg::FromText(AppUtils::AppConfigInstance().GetRawValue("WsPingJson"));
    return cfg;
}

}  // namespace AppVdi::Extras::WsPing

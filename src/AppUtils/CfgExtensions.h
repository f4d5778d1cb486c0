#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppUtils/AppConfigItem.h"

namespace AppUtils {

// Where a section's items stand among all sections' items. Static initialisation runs in
// the order the linker chose, so the order is stated here: the VDI channel server's
// section, the log set-up's, the bridge's, then the others in registration order.
enum class CfgSectOrder : int { VdiChannel = 0, LogSetup = 1, Bridge = 2, Unranked = 3 };

// The registry of configuration sections. Sections register a provider during static
// initialisation; the configuration, when it is built, sets the raw lookup into its file
// and asks every provider once for the section's items.
class CfgExtensions {
public:
    struct SectInfo {
        // For identification only.
        std::string m_name;
        std::vector<AppConfigItem> m_items;
    };

    using Provider = std::function<SectInfo()>;
    using RawValueFn = std::function<std::optional<std::string>(const std::string&)>;

    // The process-wide registry, created empty on first use.
    static CfgExtensions& Instance();

    // A registry of its own (tests build configurations on one).
    CfgExtensions() = default;
    CfgExtensions(const CfgExtensions&) = delete;
    CfgExtensions& operator=(const CfgExtensions&) = delete;

    // Static initialisation only. An empty function is a fatal assertion.
    void Register(const Provider& fn, CfgSectOrder order = CfgSectOrder::Unranked);
    // Once per registry (one configuration per process).
    void Init(const RawValueFn& fn);
    // The value text of the key in the configuration file; empty when absent. Only after Init.
    std::optional<std::string> GetRawValue(const std::string& key) const;
    // Static initialisation only: a key read by exact name alone (GetRawValue), no section's
    // member; the configuration then knows it and does not warn of it as unknown.
    void RegisterRawKey(const std::string& key);
    bool IsRawKey(const std::string& key) const;
    // All section items, by CfgSectOrder and then in registration order; the first call creates the sections, later
    // calls return copies of the same items.
    std::vector<AppConfigItem> GetItems();

private:
    std::vector<std::pair<CfgSectOrder, Provider>> m_providers;
    std::optional<std::vector<AppConfigItem>> m_allItems;
    RawValueFn m_rawValueFn;
    std::set<std::string> m_rawKeys;
};

// The registration of a raw key as a static object beside its reader:
//     const AppUtils::RawCfgKey g_crashAfterKey("VdiSrvCrashAfterMs");
struct RawCfgKey {
    explicit RawCfgKey(const std::string& key) { CfgExtensions::Instance().RegisterRawKey(key); }
};

}  // namespace AppUtils

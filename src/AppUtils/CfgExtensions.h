#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppUtils/AppConfigItem.h"

namespace AppUtils {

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
    void Register(const Provider& fn);
    // Once per registry (one configuration per process).
    void Init(const RawValueFn& fn);
    // The value text of the key in the configuration file; empty when absent. Only after Init.
    std::optional<std::string> GetRawValue(const std::string& key) const;
    // All section items in registration order; the first call creates the sections, later
    // calls return copies of the same items.
    std::vector<AppConfigItem> GetItems();

private:
    std::vector<Provider> m_providers;
    std::optional<std::vector<AppConfigItem>> m_allItems;
    RawValueFn m_rawValueFn;
};

}  // namespace AppUtils

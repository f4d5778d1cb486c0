// The configuration file: parsing, the own options and a section of every member kind,
// raw lookups and the cleaning rule a configuration may carry as JSON.
#include <cstdint>
#include <string>
#include <tuple>

#include "AppUtils/AppCfgExternSect.h"
#include "AppUtils/AppConfig.h"
#include "AppUtils/CleanFiles.h"
#include "FuzzSupport.h"
#include "Utils/StringUtils.h"

namespace {

// Feeds one input to the configuration code twice: straight from memory, then as a file that
// AppConfig loads with this section's registry. The section is tied to the registry before the
// configuration is built from it, and typed and raw lookups follow. AppConfigError is the accepted
// refusal at both stages; any other exception leaves the target and ends the run.
struct FuzzSection {
    int m_port = 1;
    short m_retries = 2;
    std::uint64_t m_limit = 3;
    bool m_enabled = false;
    std::string m_host;
    std::wstring m_title;

    static auto CfgMembers() {
        return std::make_tuple(APP_CFG_MEMBER(FuzzSection, m_port), APP_CFG_MEMBER(FuzzSection, m_retries),
                               APP_CFG_MEMBER(FuzzSection, m_limit), APP_CFG_MEMBER(FuzzSection, m_enabled),
                               APP_CFG_MEMBER(FuzzSection, m_host), APP_CFG_MEMBER(FuzzSection, m_title));
    }
};

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    try {
        // Has its own try, so a text refused here still goes through the file path below.
        static_cast<void>(AppUtils::ParseConfigText(std::string(text), "config.ini"));
    } catch (const AppUtils::AppConfigError&) {
    }

    const std::filesystem::path path = Fuzz::WriteFile("config.ini", text);
    AppUtils::CfgExtensions registry;
    const AppUtils::CfgExtSect<FuzzSection> section(registry);
    AppUtils::AppConfigParams params;
    params.m_fileName = Utils::Utf8ToWide(path.string());
    params.m_mustExist = true;
    try {
        const AppUtils::AppConfig config(params, registry);
        for (const AppUtils::AppConfigItem& item : config.Items()) {
            static_cast<void>(item.m_toText());
            static_cast<void>(config.GetRawValue(item.m_key));
        }
        static_cast<void>(section.Get(&FuzzSection::m_port));
        static_cast<void>(section.Get(&FuzzSection::m_title));
        // The key is optional, so the rule parser runs only when the input supplies it. A refusal
        // of its JSON must also arrive as AppConfigError, the one type caught here.
        if (const auto json = config.GetRawValue("CleanFilesJson")) {
            static_cast<void>(AppUtils::CleanFilesRuleFromJson(Utils::Utf8ToWide(*json)));
        }
    } catch (const AppUtils::AppConfigError&) {
    }
    return 0;
}

/*
 * Checks how plain structs become sections of the configuration: their listed members turn into
 * options, get their values from config.ini and can be asked whether their key was given. A
 * CfgExtSect registers its struct with a CfgExtensions registry. The AppConfig built on that
 * registry then reads the file and fills the struct. This fixes the order of calls: register the
 * sections, build the configuration, and only then read members. Each test has registries of its
 * own, so sections from one test do not show up in another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "AppUtils/AppCfgExternSect.h"
#include "AppUtils/AppConfig.h"
#include "Support/AssertionCatcher.h"
#include "Support/TempDir.h"
#include "Utils/StringUtils.h"

namespace {

// The order in CfgMembers is the order of the resulting items. Members without a line in the file
// keep the initialisers given here.
struct NetSection {
    int m_port = 80;
    std::string m_host = "localhost";
    bool m_secure = false;
    std::wstring m_title = L"bridge";
    short m_retries = 3;
    // Left out of CfgMembers, so a line "NotListed = 9" in the file must not change it.
    int m_notListed = 5;

    static auto CfgMembers() {
        return std::make_tuple(APP_CFG_MEMBER(NetSection, m_port), APP_CFG_MEMBER(NetSection, m_host),
                               APP_CFG_MEMBER(NetSection, m_secure), APP_CFG_MEMBER(NetSection, m_title),
                               APP_CFG_MEMBER(NetSection, m_retries));
    }
};

struct NamedSection {
    // States the section's name explicitly. NetSection has no such constant and gets a name
    // derived from its type.
    static constexpr const char* c_cfgSectName = "struct VdiCommon::VdiCfgSection";
    int m_channelMode = 1;
    static auto CfgMembers() { return std::make_tuple(APP_CFG_MEMBER(NamedSection, m_channelMode)); }
};

// Clashes with the configuration's own option m_fullCrashDump.
struct ClashingSection {
    bool m_fullCrashDump = false;
    static auto CfgMembers() { return std::make_tuple(APP_CFG_MEMBER(ClashingSection, m_fullCrashDump)); }
};

// The sections must already be registered when this is called, because building the configuration
// reads the file, fills them and throws on bad values. The file is written first for the same
// reason.
std::unique_ptr<AppUtils::AppConfig> MakeConfig(const Testing::TempDir& dir, const std::string& text,
                                                AppUtils::CfgExtensions& registry) {
    dir.WriteFile("config.ini", text);
    AppUtils::AppConfigParams params;
    params.m_defaultDir = Utils::Utf8ToWide(dir.Path().string());
    return std::make_unique<AppUtils::AppConfig>(params, registry);
}

TEST(CfgSection, KeyRule) {
    // A leading "m_" is dropped once, and only if something follows it; the next letter is then
    // made upper case. So "m_m_a" loses one prefix, leaving "m_a", and becomes "M_a", while "m_"
    // stays whole. Names without the prefix, such as "am_x" or "M_x", are not touched at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"m_channelMode", "ChannelMode"},
        {"m_fullCrashDump", "FullCrashDump"},
        {"m_x", "X"},
        {"m_1st", "1st"},
        {"m_", "m_"},
        {"m", "m"},
        {"", ""},
        {"ChannelMode", "ChannelMode"},
        {"am_x", "am_x"},
        {"M_x", "M_x"},
        {"m_X", "X"},
        {"m_m_a", "M_a"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(AppUtils::CfgKeyFromMemberName(name), key) << name;
}

TEST(CfgSection, MembersAreFilledFromTheFileAndGetTellsWhetherTheKeyWasGiven) {
    Testing::TempDir dir;
    AppUtils::CfgExtensions registry;
    const AppUtils::CfgExtSect<NetSection> section(registry);
    // The title is given as UTF-8 bytes and must arrive in the std::wstring member as the
    // characters U+00FC and U+00DF, without the quotes.
    const auto config =
        MakeConfig(dir, "Port = 80\nSecure = T\nTitle = \"Gr\xC3\xBC\xC3\x9F\"\nNotListed = 9\n", registry);

    EXPECT_EQ(section->m_port, 80);
    EXPECT_TRUE(section->m_secure);
    EXPECT_EQ(section->m_title, L"Gr\u00FC\u00DF");
    EXPECT_EQ(section->m_host, "localhost");
    EXPECT_EQ(section->m_notListed, 5);

    // Present with the default's text: the value; absent: empty although the member has a value.
    EXPECT_EQ(section.Get(&NetSection::m_port), std::optional<int>(80));
    EXPECT_EQ(section.Get(&NetSection::m_host), std::nullopt);
    EXPECT_EQ(section.Get(&NetSection::m_secure), std::optional<bool>(true));
    EXPECT_EQ(section.Get(&NetSection::m_retries), std::nullopt);
    // Not listed: looked up under the empty key, so empty even though "NotListed" is in the file.
    EXPECT_EQ(section.Get(&NetSection::m_notListed), std::nullopt);

    std::vector<std::string> rows;
    // The configuration's own four options come first, so the section's items start at index 4.
    // Texts are written back in the file's form: a bool as 1, a wide text in quotes and as UTF-8.
    for (const auto& item : config->Items())
        rows.push_back(item.m_memberName + " " + item.m_key + " " + item.m_toText());
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 4, rows.end()),
              (std::vector<std::string>{"m_port Port 80", "m_host Host localhost", "m_secure Secure 1",
                                        "m_title Title \"Gr\xC3\xBC\xC3\x9F\"", "m_retries Retries 3"}));
}

TEST(CfgSection, ABadMemberValueIsAConfigurationErrorNamingKeyAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Port = 8o", ", line 1, key 'Port': Can't cast"},
        {"\nRetries = 40000", ", line 2, key 'Retries': Can't cast"},
        {"Secure = yes", ", line 1, key 'Secure': Can't cast"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        Testing::TempDir dir;
        AppUtils::CfgExtensions registry;
        const AppUtils::CfgExtSect<NetSection> section(registry);
        try {
            // The error is thrown while the configuration is being built; the object itself is not
            // needed.
            static_cast<void>(MakeConfig(dir, text, registry));
            ADD_FAILURE() << "no error";
        } catch (const AppUtils::AppConfigError& e) {
            const std::string prefix = "Configuration file '" + (dir / "config.ini").string() + "'" + expected;
            const std::string message = Utils::WideToUtf8(e.Text());
            // Only the part up to "Can't cast" is fixed here. The whole message is printed if it
            // differs.
            EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        }
    }
}

TEST(CfgSection, RegistryCallsEachProviderOnceInRegistrationOrder) {
    AppUtils::CfgExtensions registry;
    const AppUtils::CfgExtSect<NamedSection> named(registry);
    const AppUtils::CfgExtSect<NetSection> net(registry);
    const std::vector<AppUtils::AppConfigItem> first = registry.GetItems();
    const std::vector<AppUtils::AppConfigItem> second = registry.GetItems();  // a new struct would assert "!m_sect"
    // One item from NamedSection and the five listed members of NetSection; m_notListed adds none.
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].m_memberName, second[i].m_memberName);
    EXPECT_EQ(first[0].m_key, "ChannelMode");
    EXPECT_EQ(first[1].m_key, "Port");
    EXPECT_EQ(AppUtils::CfgSectName<NamedSection>(), "struct VdiCommon::VdiCfgSection");
    EXPECT_EQ(AppUtils::CfgSectName<NetSection>().rfind("struct ", 0), 0u);
}

// The tag does two jobs: it makes each instantiation a type of its own, and as the default value
// it shows in the item's text which section the item came from.
template <AppUtils::CfgSectOrder order, int tag>
struct RankedSection {
    static constexpr AppUtils::CfgSectOrder c_cfgSectOrder = order;
    int m_value = tag;
    static auto CfgMembers() { return std::make_tuple(APP_CFG_MEMBER(RankedSection, m_value)); }
};

// Has no c_cfgSectOrder, so its place depends on registration alone, behind the sections that
// state an order.
template <int tag>
struct UnrankedSection {
    int m_value = tag;
    static auto CfgMembers() { return std::make_tuple(APP_CFG_MEMBER(UnrankedSection, m_value)); }
};

// The order of static initialisation is the linker's; the stated order wins over it.
TEST(CfgSection, StatedOrderComesBeforeRegistrationOrder) {
    using Order = AppUtils::CfgSectOrder;
    // Registered as 4, 3, 2, 5, 1 and expected as 1, 2, 3, 4, 5: VdiChannel, LogSetup and Bridge
    // by their stated order, then the two unranked ones as registered. All five share the member
    // name m_value, so the test asks the registry directly; a configuration insists on unique
    // names.
    AppUtils::CfgExtensions registry;
    const AppUtils::CfgExtSect<UnrankedSection<4>> first(registry);
    const AppUtils::CfgExtSect<RankedSection<Order::Bridge, 3>> bridge(registry);
    const AppUtils::CfgExtSect<RankedSection<Order::LogSetup, 2>> logSetup(registry);
    const AppUtils::CfgExtSect<UnrankedSection<5>> last(registry);
    const AppUtils::CfgExtSect<RankedSection<Order::VdiChannel, 1>> vdi(registry);
    std::vector<int> defaults;
    for (const AppUtils::AppConfigItem& item : registry.GetItems()) defaults.push_back(std::stoi(item.m_toText()));
    EXPECT_EQ(defaults, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(CfgSection, UseOutOfOrderIsAProgrammingError) {
    Testing::AssertionCatcher catcher;
    AppUtils::CfgExtensions registry;
    const AppUtils::CfgExtSect<NetSection> section(registry);
    // No configuration has been built on this registry yet, so there is no struct to point into
    // and no function to look up raw values. Catch returns the text of the assertion that failed.
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(section->m_port); }), L"m_sect");
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(registry.GetRawValue("Port")); }), L"m_rawValueFn");
    EXPECT_EQ(catcher.Catch([&] { registry.Register({}); }), L"fn");

    Testing::TempDir dir;
    // A second registry keeps NetSection out of this check. The clash is found while the
    // configuration is built, even with an empty file, because it concerns names and not values.
    AppUtils::CfgExtensions clashing;
    const AppUtils::CfgExtSect<ClashingSection> clash(clashing);
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(MakeConfig(dir, "", clashing)); }),
              L"AllNamesAreUnique(m_options)");
}

}  // namespace

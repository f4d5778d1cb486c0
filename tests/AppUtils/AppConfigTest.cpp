/*
 * Tests the configuration loader against real files: a test writes config.ini into a temporary
 * folder, builds an AppConfig on a registry and checks option values, raw values, unused keys,
 * warnings and error texts. All but the custom-file test go through Load, which turns an
 * AppConfigError into a field, so that success and failure can be checked alike. Raw keys are
 * registered before loading, so that they can be told from unknown ones.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppUtils/AppConfig.h"
#include "AppUtils/CfgExtensions.h"
#include "GlobalLogCapture.h"
#include "Support/AssertionCatcher.h"
#include "Support/TempDir.h"
#include "Utils/StringUtils.h"

namespace {

// Load returns with one of the two set: m_config after success, m_error after an AppConfigError.
// Tests therefore assert on m_error before they dereference m_config.
struct Loaded {
    std::optional<std::string> m_error;  // the AppConfigError text, when construction failed
    std::unique_ptr<AppUtils::AppConfig> m_config;
};

// Builds a configuration (on a registry of its own) from "config.ini" with that text in
// the folder; text nullopt: no file at all.
Loaded Load(const Testing::TempDir& dir, const std::optional<std::string>& text, AppUtils::CfgExtensions& registry) {
    if (text) dir.WriteFile("config.ini", *text);
    // Only the folder is given. The file name and m_mustExist keep their defaults, so config.ini
    // is looked for there and may be missing.
    AppUtils::AppConfigParams params;
    params.m_defaultDir = Utils::Utf8ToWide(dir.Path().string());
    Loaded out;
    try {
        out.m_config = std::make_unique<AppUtils::AppConfig>(params, registry);
    } catch (const AppUtils::AppConfigError& e) {
        out.m_error = Utils::WideToUtf8(e.Text());
    }
    return out;
}

TEST(AppConfig, BoolWordsSetTheOptionAndAnyOtherWordIsAnErrorNamingFileLineAndKey) {
    struct Case {
        std::string m_value;
        std::optional<bool> m_expected;  // none: construction fails
    };
    // {} is an empty optional, not false: that word must be refused. Single letters and the
    // all-lower, all-upper and capitalised words are accepted, so tRUE fails, and so do 2 and an
    // empty quoted value.
    const std::vector<Case> cases = {
        {"1", true},  {"T", true},  {"TRUE", true},   {"t", true},  {"true", true},   {"True", true},
        {"0", false}, {"F", false}, {"FALSE", false}, {"f", false}, {"false", false}, {"False", false},
        {"yes", {}},  {"tRUE", {}}, {"2", {}},        {"on", {}},   {"\"\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_value);
        Testing::TempDir dir;
        AppUtils::CfgExtensions registry;
        const Loaded loaded = Load(dir, "// crash settings\nFullCrashDump = " + c.m_value + "\n", registry);
        if (c.m_expected) {
            ASSERT_FALSE(loaded.m_error) << *loaded.m_error;
            EXPECT_EQ(loaded.m_config->m_fullCrashDump.Value(), *c.m_expected);
        } else {
            ASSERT_TRUE(loaded.m_error);
            const std::string prefix =
                "Configuration file '" + (dir / "config.ini").string() + "', line 2, key 'FullCrashDump': Can't cast";
            EXPECT_EQ(loaded.m_error->substr(0, prefix.size()), prefix) << *loaded.m_error;
        }
    }
}

TEST(AppConfig, FileErrorsNameTheFileAndTheLine) {
    struct Case {
        std::string m_text;
        std::string m_expected;  // after "Configuration file '<path>'"
    };
    const std::vector<Case> cases = {
        {"DoCrashJSON = 1\n[Main]\nFullCrashDump = 1\n", ", line 2: Sections not allowed"},
        {"[Main]\n", ", line 1: Sections not allowed"},
        {"DoCrashJSON = 1\n\n// again\nDoCrashJSON = 2\n", ", line 4: Duplicate item DoCrashJSON"},
        {"MbcAdapterLoss = 1\nMbcAdapterLoss = 1\n", ", line 2: Duplicate item MbcAdapterLoss"},
        {"a = 1\nb = 2 */\n", ", line 2: Can't close global comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_text);
        Testing::TempDir dir;
        AppUtils::CfgExtensions registry;
        const Loaded loaded = Load(dir, c.m_text, registry);
        ASSERT_TRUE(loaded.m_error);
        EXPECT_EQ(*loaded.m_error, "Configuration file '" + (dir / "config.ini").string() + "'" + c.m_expected);
    }
}

TEST(AppConfig, KeysMatchExactlyAndRawKeysAreReadWithAMessage) {
    Testing::TempDir dir;
    AppUtils::CfgExtensions registry;
    // Registering decides how the key is reported: MbcAdapterLoss gets an Info message, while the
    // unregistered fullCrashDump gets a warning.
    registry.RegisterRawKey("MbcAdapterLoss");
    AppUtilsTesting::GlobalLogCapture log;
    const Loaded loaded =
        Load(dir, "fullCrashDump = 1\nMbcAdapterLoss = 7 /* tweak */\nAllowMultipleInstances = true\n", registry);
    ASSERT_FALSE(loaded.m_error) << *loaded.m_error;
    const AppUtils::AppConfig& config = *loaded.m_config;

    // Differing from FullCrashDump in the case of one letter, fullCrashDump leaves the option at
    // false, yet its text can still be fetched as a raw value under its exact spelling.
    EXPECT_FALSE(config.m_fullCrashDump.Value());
    EXPECT_TRUE(config.m_allowMultipleInstances.Value());
    EXPECT_EQ(config.GetRawValue("fullCrashDump"), "1");
    EXPECT_EQ(config.GetRawValue("MbcAdapterLoss"), "7");
    EXPECT_EQ(config.GetRawValue("mbcadapterloss"), std::nullopt);
    // The registry answers with the value held by the configuration built on it.
    EXPECT_EQ(registry.GetRawValue("MbcAdapterLoss"), "7");

    // Unused means not taken by an option, so the registered raw key is in the list as well, while
    // AllowMultipleInstances is not.
    ASSERT_EQ(config.UnusedKeys().size(), 2u);
    EXPECT_EQ(config.UnusedKeys()[0].m_key, "fullCrashDump");
    EXPECT_EQ(config.UnusedKeys()[1].m_line, 2);
    const std::string file = "Configuration file '" + (dir / "config.ini").string() + "'";
    EXPECT_EQ(log.Texts("Info"),
              (std::vector<std::string>{
                  file + ", line 2: the key 'MbcAdapterLoss' is no option; it is only read as a raw value"}));
    // The key in the wrong case is one that nothing reads.
    EXPECT_EQ(config.Warnings(),
              (std::vector<std::string>{file + ", line 1: unknown key 'fullCrashDump', skipped: 'fullCrashDump = 1'"}));
}

TEST(AppConfig, ALineThatIsNoKeyValueOrAnUnknownKeyIsAWarningNamingFileLineAndText) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;  // after "Configuration file '<path>', line "
    };
    const Case cases[] = {
        {"AllowMultipleInstances = 1\n", {}},
        {"AllowMultipleInstances 1\n", {"1: not a 'key = value' line, skipped: 'AllowMultipleInstances 1'"}},
        {"// head\n\n= 1\n", {"3: not a 'key = value' line, skipped: '= 1'"}},
        {"VelVdiWebSocketListenPrt = 10120 // typo\nRawKey = x\nRawKey2 =\n",
         {"1: unknown key 'VelVdiWebSocketListenPrt', skipped: 'VelVdiWebSocketListenPrt = 10120'",
          "3: unknown key 'RawKey2', skipped: 'RawKey2 ='"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Testing::TempDir dir;
        AppUtils::CfgExtensions registry;
        registry.RegisterRawKey("RawKey");
        const Loaded loaded = Load(dir, c.text, registry);
        ASSERT_FALSE(loaded.m_error) << *loaded.m_error;
        std::vector<std::string> expected;
        for (const std::string& tail : c.expected)
            expected.push_back("Configuration file '" + (dir / "config.ini").string() + "', line " + tail);
        EXPECT_EQ(loaded.m_config->Warnings(), expected);
    }
}

TEST(AppConfig, MissingEmptyAndCommentOnlyFilesGiveTheDefaults) {
    const std::vector<std::optional<std::string>> texts = {std::nullopt, "", "// nothing\n/* at\n all */\n\n"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.value_or("<no file>"));
        Testing::TempDir dir;
        AppUtils::CfgExtensions registry;
        const Loaded loaded = Load(dir, text, registry);
        ASSERT_FALSE(loaded.m_error) << *loaded.m_error;
        const AppUtils::AppConfig& config = *loaded.m_config;
        // An empty file still counts as loaded; only the nullopt case, with no file, expects
        // false.
        EXPECT_EQ(config.FileLoaded(), text.has_value());
        EXPECT_EQ(config.m_threadStackCaptureMode.Value(), "PerThreadControl");
        EXPECT_EQ(config.m_doCrashJSON.Value(), L"");
        EXPECT_FALSE(config.m_fullCrashDump.Value());
        EXPECT_FALSE(config.m_allowMultipleInstances.Value());
        // Raw values come from the file alone: the option has a default, but there is no raw text
        // for it.
        EXPECT_EQ(config.GetRawValue("FullCrashDump"), std::nullopt);
        EXPECT_TRUE(config.UnusedKeys().empty());
    }
}

TEST(AppConfig, OwnOptionsInOrderWithTheirTextForms) {
    Testing::TempDir dir;
    AppUtils::CfgExtensions registry;
    // The value has quotes inside: the outer pair is dropped and the inner ones stay, without
    // escaping. The bytes C3 A9 and E2 82 AC are the UTF-8 forms of U+00E9 and U+20AC.
    const Loaded loaded =
        Load(dir, "ThreadStackCaptureMode = AlwaysOn\nDoCrashJSON = \"{\"time_ms\": 5000} \xC3\xA9\xE2\x82\xAC\"\n",
             registry);
    ASSERT_FALSE(loaded.m_error) << *loaded.m_error;
    const AppUtils::AppConfig& config = *loaded.m_config;
    // Wide values are decoded from UTF-8, never widened byte by byte.
    EXPECT_EQ(config.m_doCrashJSON.Value(), L"{\"time_ms\": 5000} \u00E9\u20AC");
    EXPECT_EQ(config.m_threadStackCaptureMode.Value(), "AlwaysOn");

    // One row per option: member name, key and text form. Options absent from the file appear with
    // their defaults, texts are quoted again and false prints as 0.
    std::vector<std::string> rows;
    for (const auto& item : config.Items())
        rows.push_back(item.m_memberName + " " + item.m_key + " " + item.m_toText());
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "m_threadStackCaptureMode ThreadStackCaptureMode \"AlwaysOn\"",
                        "m_doCrashJSON DoCrashJSON \"{\"time_ms\": 5000} \xC3\xA9\xE2\x82\xAC\"",
                        "m_fullCrashDump FullCrashDump 0",
                        "m_allowMultipleInstances AllowMultipleInstances 0",
                    }));
    EXPECT_EQ(config.Items()[1].m_description,
              "JSON in format {\"time_ms\": 5000, \"thread_name\": \"\", \"crash_type\": \"Assert\"}");
}

TEST(AppConfig, ACustomFileThatMustExistAndIsMissingOrUnreadableIsAnError) {
    Testing::TempDir dir;
    struct Case {
        std::filesystem::path m_path;
        std::string m_expected;
    };
    // A folder in the file's place exists but can't be read, which must give a different message
    // from a missing path.
    std::filesystem::create_directory(dir / "folder.ini");
    const std::vector<Case> cases = {
        {dir / "absent.ini",
         "Failed to load custom config: " + (dir / "absent.ini").string() + " (No such file or directory)"},
        {dir / "folder.ini", "Configuration file '" + (dir / "folder.ini").string() +
                                 "' can't be read: " + (dir / "folder.ini").string() + " - isn't a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_path.string());
        AppUtils::CfgExtensions registry;
        AppUtils::AppConfigParams params;
        params.m_fileName = Utils::Utf8ToWide(c.m_path.string());
        params.m_mustExist = true;
        try {
            AppUtils::AppConfig config(params, registry);
            ADD_FAILURE() << "no error";
        } catch (const AppUtils::AppConfigError& e) {
            EXPECT_EQ(Utils::WideToUtf8(e.Text()), c.m_expected);
        }
    }
    // Without m_mustExist a missing custom file is no error.
    AppUtils::CfgExtensions registry;
    AppUtils::AppConfigParams params;
    params.m_fileName = Utils::Utf8ToWide((dir / "absent.ini").string());
    const AppUtils::AppConfig config(params, registry);
    EXPECT_FALSE(config.FileLoaded());
}

TEST(AppConfig, ASecondConfigurationOnOneRegistryIsRefused) {
    Testing::TempDir dir;
    AppUtils::CfgExtensions registry;
    // Kept in a variable so that the first configuration is still alive when the second is built
    // on the same registry.
    const Loaded first = Load(dir, std::nullopt, registry);
    ASSERT_TRUE(first.m_config);
    Testing::AssertionCatcher catcher;
    // The expected text is the condition that fails: the registry takes a raw-value function only
    // while it has none, and the first configuration has already set one.
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(Load(dir, std::nullopt, registry)); }), L"fn && !m_rawValueFn");
}

}  // namespace

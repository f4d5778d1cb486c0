#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/AppEntry.h"

namespace {

using Utils::ArgStringList;
using Utils::AppEntry::details::Registry;

// A registry with "app", "tests" and "BasicWsClient" that records what ran with what.
class AppEntryTest : public testing::Test {
protected:
    AppEntryTest() {
        for (const char* name : {"app", "tests", "BasicWsClient"}) {
            m_registry.AddItem(name, [this, name](const ArgStringList& args) {
                m_ran = name;
                m_args = args;
                return 7;
            }, true);
        }
        m_registry.AddItem("entry_help", [this](const ArgStringList&) {
            m_registry.PrintUsage(m_out);
            return 0;
        }, true);
    }

    int Run(ArgStringList args, bool debugMode) { return m_registry.Run(std::move(args), "app", debugMode, m_out); }

    Registry m_registry;
    std::ostringstream m_out;
    std::string m_ran;
    ArgStringList m_args;
};

TEST_F(AppEntryTest, ChoosesTheEntryAndItsParameters) {
    struct Case {
        ArgStringList args;
        bool debugMode;
        std::string ran;
        ArgStringList params;
    };
    const Case cases[] = {
        {{}, true, "app", {}},
        {{}, false, "app", {}},
        {{"/entry", "tests", "third"}, true, "tests", {"third"}},
        {{"/entry", "tests", "third"}, false, "app", {"/entry", "tests", "third"}},
        {{"/entry"}, true, "app", {"/entry"}},
        {{"/Entry", "tests"}, true, "app", {"/Entry", "tests"}},
    };
    for (const Case& c : cases) {
        m_ran.clear();
        EXPECT_EQ(Run(c.args, c.debugMode), 7);
        EXPECT_EQ(m_ran, c.ran);
        EXPECT_EQ(m_args, c.params);
    }
}

TEST_F(AppEntryTest, AnEmptyNameShowsTheHelpInByteOrder) {
    EXPECT_EQ(Run({"/entry", ""}, true), 0);
    EXPECT_EQ(m_out.str(),
              "Use: application.exe /entry <item name> [item params]\n\nRegistered items:\n"
              "    BasicWsClient\n    app\n    entry_help\n    tests\n");
}

TEST_F(AppEntryTest, AnUnknownNameListsTheEntriesAndFails) {
    EXPECT_EQ(Run({"/entry", "nosuch"}, true), -1);
    EXPECT_THAT(m_out.str(), testing::StartsWith("AppEntry: can't found item nosuch\n\nRegistered items:\n    BasicWsClient\n"));
}

TEST_F(AppEntryTest, NamesAreUniqueAndNotNull) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { m_registry.AddItem("app", [](const ArgStringList&) { return 0; }, true); }),
              L"Duplicate AppEntry item: app");
    EXPECT_EQ(catcher.Catch([&] { m_registry.AddItem(nullptr, [](const ArgStringList&) { return 0; }, true); }),
              L"pName != nullptr");
    EXPECT_EQ(m_registry.ItemNames(), (std::vector<std::string>{"BasicWsClient", "app", "entry_help", "tests"}));
}

TEST_F(AppEntryTest, MacLauncherArgumentsAreFilteredOnRequest) {
    const char* argv[] = {"prog", "-PSN_0_123", "a", "-qmljsdebugger=port:1", "b"};
    auto* args = const_cast<char* const*>(argv);
    EXPECT_EQ(Utils::AppEntry::MakeArgList(5, args, true), (ArgStringList{"prog", "a", "b"}));
    EXPECT_EQ(Utils::AppEntry::MakeArgList(5, args, false).size(), 5u);
}

TEST_F(AppEntryTest, AnExceptionEscapingTheEntryStopsTheProcess) {
    m_registry.AddItem("thrower", [](const ArgStringList&) -> int { throw std::runtime_error("entry failed"); }, true);
    EXPECT_EXIT(Run({"/entry", "thrower"}, true), testing::ExitedWithCode(Platform::c_fatalExitCode),
                "Halt on unexpected exception at location Utils::AppEntry::Run\nWindows Exception EXCEPTION_MS_CPP "
                "\\(0xe06d7363\\) at 0x[0-9A-F]{16}; Exception type 'std::runtime_error' info 'entry failed'");
}

}  // namespace

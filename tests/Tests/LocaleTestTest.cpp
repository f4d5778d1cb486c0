#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/UtilsTests/LocaleTest.h"

namespace {

namespace fs = std::filesystem;

class LocaleTestMode : public testing::Test {
protected:
    LocaleTestMode() : m_folder(fs::temp_directory_path() / ("localeTest-" + std::to_string(::getpid()))) {
        fs::create_directories(m_folder);
    }
    ~LocaleTestMode() override { fs::remove_all(m_folder); }

    int Run(const Utils::ArgStringList& args, const fs::path& folder) {
        return UtilsTests::RunLocaleTest(args, folder, [this](const std::string& line) { m_printed.push_back(line); });
    }

    std::string FileText() const {
        std::ifstream in(m_folder / "localeTest.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_folder;
    std::vector<std::string> m_printed;
};

TEST_F(LocaleTestMode, WithoutAParameterItOnlyPrintsTheHint) {
    EXPECT_EQ(Run({}, m_folder), -1);
    EXPECT_THAT(m_printed, testing::ElementsAre("\n>>> Pass locale string to check LocaleStringToUnicode <<<\n"));
    EXPECT_FALSE(fs::exists(m_folder / "localeTest.txt"));
}

TEST_F(LocaleTestMode, TheFirstParameterIsWrittenAsUtf8AndReplacesTheLastRun) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(Run({"first run"}, m_folder), 0);
    EXPECT_EQ(Run({"caf\xC3\xA9", "ignored"}, m_folder), 0);
    EXPECT_EQ(FileText(), "Locale text: caf\xC3\xA9");
    EXPECT_THAT(m_printed, testing::ElementsAre("\ndone", "\ndone"));
}

TEST_F(LocaleTestMode, TextsTheLocaleCannotReadAreTakenAsUtf8) {
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(UtilsTests::LocaleToWide("caf\xC3\xA9"), L"caf\u00E9");
    ::setenv("LC_ALL", "no-such-locale", 1);
    EXPECT_EQ(UtilsTests::LocaleToWide("caf\xC3\xA9"), L"caf\u00E9");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(UtilsTests::LocaleToWide("\xE2\x82\xAC"), L"\u20AC");
}

TEST_F(LocaleTestMode, AFolderThatCannotBeWrittenIsAnErrorNotACrash) {
    const fs::path blocker = m_folder / "plain-file";
    std::ofstream(blocker) << "x";
    EXPECT_EQ(Run({"text"}, blocker / "sub"), 1);
    ASSERT_EQ(m_printed.size(), 1u);
    EXPECT_THAT(m_printed[0], testing::StartsWith("Error: TextFileWriter can't create the path: "));
}

}  // namespace

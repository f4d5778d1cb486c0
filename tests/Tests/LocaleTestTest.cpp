/*
 * Checks the run that writes its first argument as UTF-8 to localeTest.txt in a given folder and
 * reports through a callback. The fixture owns a folder for the length of one test and gathers the
 * reported lines in m_printed, so a test can compare the exit code, the lines and the file. The
 * code is 0 after writing, -1 without an argument and 1 when the file can't be written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ScopedEnv.h"
#include "Tests/UtilsTests/LocaleTest.h"

namespace {

namespace fs = std::filesystem;

class LocaleTestMode : public testing::Test {
protected:
    // The process id keeps test processes that run at the same time out of each other's folder.
    LocaleTestMode() : m_folder(fs::temp_directory_path() / ("localeTest-" + std::to_string(::getpid()))) {
        fs::create_directories(m_folder);
    }
    ~LocaleTestMode() override { fs::remove_all(m_folder); }

    int Run(const Utils::ArgStringList& args, const fs::path& folder) {
        return UtilsTests::RunLocaleTest(args, folder, [this](const std::string& line) { m_printed.push_back(line); });
    }

    // Reads in binary so that the bytes are compared unchanged; a file that can't be opened gives
    // an empty string.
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
    const Testing::ScopedEnv locale("LC_ALL", "C.UTF-8");
    EXPECT_EQ(Run({"first run"}, m_folder), 0);
    // This text is shorter than the first one, so a file that was not truncated would still end in
    // " run".
    EXPECT_EQ(Run({"caf\xC3\xA9", "ignored"}, m_folder), 0);
    EXPECT_EQ(FileText(), "Locale text: caf\xC3\xA9");
    EXPECT_THAT(m_printed, testing::ElementsAre("\ndone", "\ndone"));
}

// The C locale can't convert the bytes C3 A9 and the unknown locale can't be set, yet both give
// U+00E9. In the last row the locale itself reads the text.
TEST_F(LocaleTestMode, TextsTheLocaleCannotReadAreTakenAsUtf8) {
    struct Case {
        const char* locale;
        const char* text;
        const wchar_t* wide;
    };
    const Case cases[] = {
        {"C", "caf\xC3\xA9", L"caf\u00E9"},
        {"no-such-locale", "caf\xC3\xA9", L"caf\u00E9"},
        {"C.UTF-8", "\xE2\x82\xAC", L"\u20AC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const Testing::ScopedEnv locale("LC_ALL", c.locale);
        EXPECT_EQ(UtilsTests::LocaleToWide(c.text), c.wide);
    }
}

TEST_F(LocaleTestMode, APlantedLinkIsNotFollowed) {
    const fs::path target = m_folder / "target";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, m_folder / "localeTest.txt");
    EXPECT_EQ(Run({"text"}, m_folder), 1);
    ASSERT_EQ(m_printed.size(), 1u);
    EXPECT_EQ(m_printed[0], "Error: TextFileWriter error for file '" + (m_folder / "localeTest.txt").string() +
                                "': can't open file");
    // Reading through the target's own path shows that nothing was truncated or written behind the
    // link.
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
}

TEST_F(LocaleTestMode, AFolderThatCannotBeWrittenIsAnErrorNotACrash) {
    // A plain file in the parent's place makes creating the folder fail even for root, whom
    // permission bits would not stop.
    const fs::path blocker = m_folder / "plain-file";
    std::ofstream(blocker) << "x";
    EXPECT_EQ(Run({"text"}, blocker / "sub"), 1);
    ASSERT_EQ(m_printed.size(), 1u);
    EXPECT_THAT(m_printed[0], testing::StartsWith("Error: TextFileWriter can't create the path: "));
}

}  // namespace

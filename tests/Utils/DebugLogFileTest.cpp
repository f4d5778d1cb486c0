#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "Utils/DebugLogChannel.h"
#include "Utils/DebugLogFile.h"
#include "Utils/ExeName.h"

namespace fs = std::filesystem;
namespace pt = boost::posix_time;

namespace {

const std::string c_bom = "\xEF\xBB\xBF";

class DebugLog : public testing::Test {
protected:
    Testing::TempDir m_dir;
    fs::path m_path = m_dir / "debug_log_test.txt";
    pt::ptime m_now{boost::gregorian::date(2024, 3, 5), pt::hours(14) + pt::minutes(7) + pt::seconds(9) + pt::microseconds(123456)};
    int m_pathAsked = 0;
    Utils::details::DebugLogChannel m_log{[this] {
                                              ++m_pathAsked;
                                              return m_path;
                                          },
                                          [this] { return m_now; }};

    std::string Content() const { return Testing::ReadBytes(m_path); }
};

TEST_F(DebugLog, TheFirstLineCreatesTheFileLaterLinesAppend) {
    m_log.Write(L"ARGS:\nmain", false);
    EXPECT_EQ(Content(), c_bom + "ARGS:\nmain\r\n");
    m_log.Write(L"main() completed", true);
    m_log.Write(L"\u00e9t\u00e9", false);
    EXPECT_EQ(Content(), c_bom + "ARGS:\nmain\r\n2024-03-05 14:07:09.123 03/05/2024: main() completed\r\n\xc3\xa9t\xc3\xa9\r\n");
    EXPECT_EQ(m_pathAsked, 1);
}

TEST_F(DebugLog, AFileFromAnEarlierRunGainsNoSecondMark) {
    m_dir.WriteFile(m_path.filename(), c_bom + "earlier\r\n");
    m_log.Write(L"now", false);
    EXPECT_EQ(Content(), c_bom + "earlier\r\nnow\r\n");
}

TEST_F(DebugLog, TheRedirectTakesEveryLaterLineWithoutStamp) {
    m_log.Write(L"before", false);
    std::vector<std::wstring> redirected;
    m_log.SetRedirect([&](const std::wstring& line) { redirected.push_back(line); });
    m_log.Write(L"after", true);
    m_log.Write(L"again", false);
    EXPECT_EQ(redirected, (std::vector<std::wstring>{L"after", L"again"}));
    EXPECT_EQ(Content(), c_bom + "before\r\n");

    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { m_log.SetRedirect({}); }), L"fn");
}

TEST_F(DebugLog, TheRedirectRunsUnlockedAndMayWriteToTheLogAgain) {
    std::vector<std::wstring> redirected;
    m_log.SetRedirect([&](const std::wstring& line) {
        redirected.push_back(line);
        if (line == L"outer") m_log.Write(L"inner", false);  // as a log device reporting a problem
    });
    m_log.Write(L"outer", false);
    EXPECT_EQ(redirected, (std::vector<std::wstring>{L"outer", L"inner"}));
}

TEST_F(DebugLog, RedirectedFromTheStartNoFileIsMade) {
    std::vector<std::wstring> redirected;
    m_log.SetRedirect([&](const std::wstring& line) { redirected.push_back(line); });
    m_log.Write(L"line", true);
    EXPECT_EQ(redirected, std::vector<std::wstring>{L"line"});
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(m_pathAsked, 0);
}

TEST_F(DebugLog, AFileThatCannotBeMadeIsTriedOnceAndLinesAreDropped) {
    m_path = m_dir / "later" / "debug_log_test.txt";
    m_log.Write(L"dropped", false);
    fs::create_directory(m_dir / "later");
    m_log.Write(L"dropped too", false);  // no second attempt
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(m_pathAsked, 1);
}

TEST_F(DebugLog, RefusesAFileThatIsNotItsOwn) {
    const fs::path target = m_dir.WriteFile("target.txt", "keep");
    fs::create_symlink(target, m_path);
    m_log.Write(L"line", false);
    EXPECT_EQ(Testing::ReadBytes(target), "keep");

    if (::geteuid() == 0) {
        Testing::TempDir other;
        const fs::path foreign = other.WriteFile("debug_log_test.txt", "theirs");
        ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
        Utils::details::DebugLogChannel log([&] { return foreign; }, [this] { return m_now; });
        log.Write(L"line", false);
        EXPECT_EQ(Testing::ReadBytes(foreign), "theirs");
    }
}

TEST_F(DebugLog, LinesFromManyThreadsStayWhole) {
    constexpr int threads = 4;
    constexpr int lines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < lines; ++i) m_log.Write(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i), false);
        });
    }
    for (auto& w : writers) w.join();
    const std::string content = Content();
    ASSERT_EQ(content.substr(0, 3), c_bom);
    std::vector<int> next(threads, 0);
    std::size_t pos = 3;
    while (pos < content.size()) {
        const std::size_t end = content.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(content.substr(pos, end - pos).c_str(), "thread %d line %d", &t, &i), 2);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        EXPECT_EQ(i, next[t]++);
        pos = end + 2;
    }
    EXPECT_EQ(next, std::vector<int>(threads, lines));
}

// The process's own log: its lines are records of the log tree from before main (the log
// root takes them over when it is made), so its file is checked through a channel on the
// same path.
TEST(DebugLogFile, TheProcessLogLivesInTheTemporaryFolderNamedAfterTheExecutable) {
    Testing::TempDir dir;
    const Testing::ScopedEnv tmpDir("TMPDIR", dir.Path());
    const std::string exe = fs::read_symlink("/proc/self/exe");
    const char* argv[] = {exe.c_str(), nullptr};
    Utils::ExeName::Init(1, argv, "{", "}");
    const fs::path expected = dir / ("debug_log_" + fs::path(exe).stem().native() + ".txt");
    EXPECT_EQ(Utils::details::DebugLogPath(), expected);

    Utils::details::DebugLogChannel log(Utils::details::DebugLogPath, Utils::LocalTimeSeconds);
    log.Write(L"narrow \u00e9", false);
    log.Write(L"wide", true);
    const std::string content = Testing::ReadBytes(expected);
    const std::string first = c_bom + "narrow \xc3\xa9\r\n";
    EXPECT_EQ(content.substr(0, first.size()), first);
    EXPECT_NE(content.find(": wide\r\n"), std::string::npos);
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DebugLogFileDeathTest, WritingBeforeTheExecutableIsKnownFails) {
    Utils::details::DebugLogChannel log(Utils::details::DebugLogPath, Utils::LocalTimeSeconds);
    EXPECT_EXIT(log.Write(L"too early", false), testing::ExitedWithCode(Platform::c_fatalExitCode), "g_pExeName != 0");
}

}  // namespace

// The process-launch run modes of the executable, run from a folder of their own with
// their log on standard output (their children share it).

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ProbeRunner.h"

#ifndef VDI_EXECUTABLE
#error "VDI_EXECUTABLE names the program"
#endif

namespace {

using Testing::ProbeFolder;
using Testing::ProbeResult;

// Debug mode (for "/entry"), the log on the console at level Info, no log file.
ProbeResult RunMode(const std::vector<std::string>& args) {
    ProbeFolder folder(VDI_EXECUTABLE);
    folder.MakeEntry(folder.ExeDir() / "debug.mode");
    folder.WriteConfig("LogToCout = 1\nLogToFileEnabled = 0\nLogNodes = R = 3\n");
    return folder.Run(args);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A path that names no program fails at once with one line that says why, and starts no
// thread: a missing file ("false" converts to a false flag, so it is a path too), a folder,
// a file that cannot be run, and a name that is not UTF-8 (whose bytes must not be dropped
// to name another file).
TEST(ProcExeTest, APathThatIsNoProgramFailsWithItsReason) {
    ProbeFolder folder(VDI_EXECUTABLE);
    folder.MakeEntry(folder.ExeDir() / "debug.mode");
    folder.WriteConfig("LogToCout = 1\nLogToFileEnabled = 0\nLogNodes = R = 3\n");
    const std::string notRunnable = folder.MakeEntry(folder.Home() / "plain.txt").string();
    const std::string dir = folder.Home().string();
    struct Case {
        std::string arg;
        std::string line;  // a regular expression
        bool checked;      // "FirstArg" and "Exit because path is incorrect" are logged
    };
    const Case cases[] = {
        {"/no/such/program", R"(ProcExeTest: can't start "/no/such/program": no such file)", true},
        {"false", R"(ProcExeTest: can't start "false": no such file)", true},
        {dir, "ProcExeTest: can't start \"" + dir + "\": not a regular file", true},
        {notRunnable, "ProcExeTest: can't start \"" + notRunnable + "\": .+", false},
        {dir + "/a\xff", "ProcExeTest: the program path is not UTF-8 text", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        const ProbeResult res = folder.Run({"/entry", "ProcExeTest", c.arg});
        EXPECT_EQ(res.m_exitCode, 1) << res.m_output;
        EXPECT_TRUE(std::regex_search(res.m_output, std::regex("(^|\n)" + c.line + "\n"))) << res.m_output;
        if (c.checked) {
            const std::string first = "FirstArg: " + c.arg + "\n";
            const std::string incorrect = "Exit because path is incorrect: " + c.arg + "\n";
            ASSERT_NE(res.m_output.find(first), std::string::npos) << res.m_output;
            EXPECT_GT(res.m_output.find(incorrect), res.m_output.find(first)) << res.m_output;
        }
        EXPECT_EQ(res.m_output.find("Exit by"), std::string::npos);
    }
}

TEST(ProcExeTest, TheChildRunsTheSameModeAndBothEndAfterTwentySeconds) {
    const ProbeResult res = RunMode({"/entry", "ProcExeTest"});
    EXPECT_EQ(res.m_exitCode, 0) << res.m_output;
    EXPECT_EQ(Count(res.m_output, "FirstArg: true\n"), 1u) << res.m_output;
    EXPECT_EQ(Count(res.m_output, "] Exit by stop flag\n"), 1u) << res.m_output;
    EXPECT_EQ(Count(res.m_output, "] Exit by timeout\n"), 1u) << res.m_output;
    EXPECT_TRUE(std::regex_search(res.m_output, std::regex(R"(\[R\.ChildProc +\] \[Info +\] Exit by timeout)")))
        << res.m_output;
}

TEST(ProcExeZombieTest, TheParentOutlivesItsChildrenAndLeavesNoneBehind) {
    const ProbeResult res = RunMode({"/entry", "ProcExeZombieTest"});
    EXPECT_EQ(res.m_exitCode, 0) << res.m_output;
    EXPECT_EQ(Count(res.m_output, "FirstArg: true\n"), 2u) << res.m_output;
    EXPECT_EQ(res.m_output.find("Couldn't launch child process"), std::string::npos) << res.m_output;
    EXPECT_NE(res.m_output.find("Child processes left: 0\n"), std::string::npos) << res.m_output;
}

}  // namespace

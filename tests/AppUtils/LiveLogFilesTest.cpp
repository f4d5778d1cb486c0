/*
 * Ties log files to the process that writes them: the writer's pid is read from the file name, and
 * a directory listing keeps only names whose pid belongs to a running process. The first test is a
 * plain table of names. The second works on real files in a temporary directory and on a real
 * ended child, so it depends on fork and waitpid.
 */
#include "AppUtils/LiveLogFiles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Support/TempDir.h"

namespace {

TEST(LiveLogFiles, TheWriterPidComesFromTheNamesOwnForms) {
    struct Case {
        const wchar_t* name;
        std::optional<std::uint32_t> pid;
    };
    // The last row is all digits but exceeds 4294967295, the largest std::uint32_t, so it must
    // give no pid rather than a wrapped one.
    const std::vector<Case> cases = {
        {L"log_261214_205531_pid10025.log", 10025},
        {L"log_261214_205531_pid10025(1).log", 10025},
        {L"vdi_pid7.log", 7},
        {L"log_pid12_pid34.log", 34},  // the last marker names the writer
        {L"log_261214_205531.log", std::nullopt},
        {L"log_pid.log", std::nullopt},
        {L"log_pid0.log", std::nullopt},
        {L"log_pid12x.log", std::nullopt},
        {L"log_pid99999999999.log", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        EXPECT_EQ(AppUtils::LogFileWriterPid(c.name), c.pid);
    }
}

TEST(LiveLogFiles, OnlyTheFilesOfRunningWritersAreListed) {
    // A child that has ended and been reaped: its pid names no process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    // Until it is reaped, an ended child is a zombie that still holds its pid, and log_3 could
    // count as live.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    Testing::TempDir dir;
    const std::string own = std::to_string(::getpid());
    const std::string gone = std::to_string(child);
    for (const std::string& name : {"log_1_pid" + own + ".log", "log_2_pid" + own + "(1).log", "log_3_pid" + gone + ".log",
                                    std::string("log_4.log"), "other_pid" + own + ".txt"}) {
        std::ofstream(dir.Path() / name) << "x";
    }
    std::vector<std::wstring> names = AppUtils::LiveLogFileNames(dir.Path());
    // The comparison is by position, so sorting makes it independent of the order the names come
    // in.
    std::sort(names.begin(), names.end());
    const std::wstring ownW(own.begin(), own.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"log_1_pid" + ownW + L".log", L"log_2_pid" + ownW + L"(1).log"}));
    EXPECT_TRUE(AppUtils::ProcessExists(1));  // another account's process counts too
}

}  // namespace

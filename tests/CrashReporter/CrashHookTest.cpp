#include "CrashReporter/CrHook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

#include "CrashReporter/DumpFile.h"
#include "Platform/AbortProcess.h"
#include "Support/SignalStackProbe.h"
#include "Support/TempDir.h"

namespace {

using namespace CrashReporter;

std::vector<std::filesystem::path> Files(const std::filesystem::path& folder, const std::string& ext) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ext) files.push_back(entry.path());
    }
    return files;
}

// The child installs the hook without a filter and then fails an assertion of its own: the
// second installation.
TEST(CrashHook, AFatalStopLeavesAReportAndADumpWithoutExceptionAndANonZeroStatus) {
    Testing::TempDir temp;
    const std::filesystem::path folder = temp / "reports" / "25.0";
    const pid_t pid = ::fork();
    if (pid == 0) {
        HookParams params;
        params.m_reportFolder = folder.wstring();
        params.m_mode = WinHookMode::Off;
        InstallHook(params);
        InstallHook(params);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child's end: no event to wait on
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), Platform::c_fatalExitCode);

    const auto reports = Files(folder, ".crash");
    const auto dumps = Files(folder, ".dmp");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string report = Testing::ReadBytes(reports[0]);
    EXPECT_THAT(report, testing::HasSubstr("[cr-section-text-brief]\r\ng_pHook == 0\r\n\r\n"));
    EXPECT_THAT(report, testing::HasSubstr("[cr-section-attach-dump]\r\n" + dumps[0].string() + "\r\n\r\n"));
    std::string error;
    const std::optional<DumpContent> dump = ReadDumpFile(dumps[0], &error);
    ASSERT_TRUE(dump) << error;
    EXPECT_FALSE(dump->m_hasException);
    EXPECT_EQ(dump->m_faultTid, static_cast<std::uint32_t>(pid));  // the child's only thread wrote it
}

TEST(CrashHook, WriteMiniDumpRefusesAnEmptyPath) { EXPECT_FALSE(WriteMiniDump(L"", nullptr, false)); }

// The filter's reporter thread has an alternate signal stack, like every thread of the
// program: its own stack overflow is still taken by the fault handler.
TEST(CrashHookDeathTest, TheReporterThreadHasAnAlternateSignalStack) {
    EXPECT_EXIT(
        {
            static_cast<void>(InstallSegfaultFilter());
            const pid_t tid = Testing::FindThreadNamed("CrashReporter");
            ::_exit(tid == 0 ? 1 : Testing::HasSignalStack(tid) == true ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

#include "CrashReporter/CrHook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <latch>
#include <thread>

#include "CrashReporter/DumpFile.h"
#include "CrashReporter/ReportTime.h"
#include "Platform/AbortProcess.h"
#include "Platform/ExitObservers.h"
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

struct ChildEnd {
    pid_t m_pid = -1;
    int m_status = -1;  // as waitpid gives it
};

// Runs the body in a child process and waits for its end (bounded: a child that runs on is
// killed).
ChildEnd RunChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    if (pid < 0) return {};
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child's end: no event to wait on
    }
    return {pid, status};
}

// The child installs the hook without a filter and then fails an assertion of its own: the
// second installation.
TEST(CrashHook, AFatalStopLeavesAReportAndADumpWithoutExceptionAndANonZeroStatus) {
    Testing::TempDir temp;
    const std::filesystem::path folder = temp / "reports" / "25.0";
    const ChildEnd child = RunChild([&] {
        HookParams params;
        params.m_reportFolder = folder.wstring();
        params.m_mode = WinHookMode::Off;
        InstallHook(params);
        InstallHook(params);
    });
    ASSERT_TRUE(WIFEXITED(child.m_status));
    EXPECT_EQ(WEXITSTATUS(child.m_status), Platform::c_fatalExitCode);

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
    EXPECT_EQ(dump->m_faultTid, static_cast<std::uint32_t>(child.m_pid));  // the child's only thread wrote it
}

// A second fatal stop on another thread, while the first one writes its report, waits within
// the report's own time limit: a slow report is finished, and one that runs out of time
// leaves no half-written dump behind.
TEST(CrashHook, ASecondFatalStopWaitsForTheReportWithinItsTimeAndLeavesNoCutDump) {
    // Threads that block every signal do not answer the dump's parking, and each one costs
    // the dump the parker's answer time (half a second): with the second stop's own thread,
    // the dump takes more than 12 s.
    constexpr int c_silentThreads = 24;
    const struct {
        const char* m_what;
        std::chrono::milliseconds m_limit;
        bool m_finished;
    } cases[] = {
        {"a report that takes 12 s of its time", c_defaultReportTimeLimit, true},
        {"a report that runs out of time", std::chrono::seconds(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_what);
        Testing::TempDir temp;
        const std::filesystem::path folder = temp / "reports";
        const ChildEnd child = RunChild([&] {
            SetReportTimeLimit(c.m_limit);
            auto blockSignals = [] {
                sigset_t all;
                ::sigfillset(&all);
                ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            };
            std::latch silent(c_silentThreads + 1);
            for (int i = 0; i < c_silentThreads; ++i) {
                std::thread([&] {
                    blockSignals();
                    silent.count_down();
                    for (;;) ::pause();
                }).detach();
            }
            std::atomic<bool> firstReports{false};
            std::thread([&] {
                blockSignals();
                silent.count_down();
                firstReports.wait(false);
                Platform::AbortProcess(L"second", L"second", nullptr);
            }).detach();
            silent.wait();
            // Subscribed before the hook, so told first.
            const auto release = Platform::AddExitObserver([&](const Platform::ExitInformation& info) {
                if (info.m_stage != 1) return;
                firstReports.store(true);
                firstReports.notify_one();
            });
            HookParams params;
            params.m_reportFolder = folder.wstring();
            params.m_mode = WinHookMode::Off;
            InstallHook(params);
            Platform::AbortProcess(L"first", L"first", nullptr);
        });
        ASSERT_TRUE(WIFEXITED(child.m_status));
        EXPECT_EQ(WEXITSTATUS(child.m_status), Platform::c_fatalExitCode);
        const auto dumps = Files(folder, ".dmp");
        EXPECT_EQ(Files(folder, ".crash").size(), c.m_finished ? 1u : 0u);
        if (c.m_finished) {
            ASSERT_EQ(dumps.size(), 1u);
            std::string error;
            EXPECT_TRUE(ReadDumpFile(dumps[0], &error)) << error;
        } else {
            EXPECT_TRUE(dumps.empty());
        }
    }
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

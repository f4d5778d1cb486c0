/*
 * Checks the reading of process and thread lists on Linux, first the parser with fixed stat lines
 * and then snapshots of the live system. The live tests compare a snapshot with what the system
 * calls say about this very process, and use a helper thread or a forked child to create a known
 * state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include "ESS/Exceptions.h"
#include "Platform/LinuxImpl/Process.h"
#include "Platform/LinuxImpl/ToolHelp.h"
#include "Platform/ThreadId.h"
#include "Utils/StringUtils.h"

namespace {

// What follows the parent id in a stat line. The thread count is the 16th value here, the 3, which
// is field 20 of the whole line.
const char* const c_statTail = " 1 1 0 -1 4194304 101 0 0 0 0 0 0 0 20 0 3 0 143202 3133440 400 18446744073709551615 1 2 3";

TEST(ToolHelp, StatLinesGiveParentStateAndThreadCount) {
    const auto plain = Win32::ParseProcStat(std::string("31033 (cat) R 30986") + c_statTail);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->m_pid, 31033u);
    EXPECT_EQ(plain->m_comm, "cat");
    EXPECT_EQ(plain->m_state, 'R');
    EXPECT_EQ(plain->m_ppid, 30986u);
    EXPECT_EQ(plain->m_threads, 3u);

    // The short name may hold blanks and parentheses; the last ')' ends it.
    const auto odd = Win32::ParseProcStat(std::string("7 (a) (b c) S 2") + c_statTail);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->m_comm, "a) (b c");
    EXPECT_EQ(odd->m_ppid, 2u);

    // Refused in turn: an empty line, a name without its closing parenthesis, a pid that is no
    // number, a line ending before the thread count, and a negative parent id.
    EXPECT_FALSE(Win32::ParseProcStat(""));
    EXPECT_FALSE(Win32::ParseProcStat("7 (cat R 1"));
    EXPECT_FALSE(Win32::ParseProcStat("x (cat) R 1 1 1"));
    EXPECT_FALSE(Win32::ParseProcStat("7 (cat) R 1 1 1"));
    EXPECT_FALSE(Win32::ParseProcStat(std::string("7 (cat) R -1") + c_statTail));
}

TEST(ToolHelp, TheSnapshotHoldsThisProcessAndItsThreads) {
    std::atomic<Platform::ThreadId> workerId{0};
    std::atomic<bool> stop{false};
    // Spins until told to stop, so that the process surely has a second thread with a known id
    // while the snapshot is taken.
    std::thread worker([&] {
        workerId = Platform::GetCurrentThreadID();
        while (!stop) std::this_thread::yield();
    });
    while (workerId == 0) std::this_thread::yield();

    Win32::ToolHelp::Snapshot snapshot(Win32::c_snapProcess | Win32::c_snapThread, 0);
    // The worker may end now: the picture was taken in the constructor, and the lists read below
    // must still hold it.
    stop = true;
    worker.join();

    const Win32::ProcessList& processes = snapshot.GetProcessList();
    // Repeated calls hand out the same list object.
    EXPECT_EQ(&processes, &snapshot.GetProcessList());
    const auto self = std::find_if(processes.begin(), processes.end(),
                                   [](const Win32::ProcessEntry& e) { return e.m_processId == static_cast<std::uint32_t>(::getpid()); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->m_parentProcessId, static_cast<std::uint32_t>(::getppid()));
    // At least the main thread and the worker; other threads may exist.
    EXPECT_GE(self->m_threadCount, 2u);
    EXPECT_EQ(self->m_exeFile, Win32::Process(::getpid()).ModuleBaseNameImpl().value_or(L"?"));
    // Ties the test to the executable's name; a renamed binary fails here.
    EXPECT_EQ(self->m_exeFile, L"PlatformOsTests");

    const Win32::ThreadList& threads = snapshot.GetThreadList();
    const auto owned = [&](Platform::ThreadId tid) {
        return std::any_of(threads.begin(), threads.end(), [&](const Win32::ThreadEntry& t) {
            return t.m_threadId == tid && t.m_ownerProcessId == static_cast<std::uint32_t>(::getpid());
        });
    };
    EXPECT_TRUE(owned(Platform::GetCurrentThreadID()));
    EXPECT_TRUE(owned(workerId));
    // The snapshot is system-wide although it was asked for with process id 0, so threads of other
    // processes must show up too.
    const bool others = std::any_of(threads.begin(), threads.end(), [](const Win32::ThreadEntry& t) {
        return t.m_ownerProcessId != static_cast<std::uint32_t>(::getpid());
    });
    EXPECT_TRUE(others);
}

TEST(ToolHelp, AListThatIsNotInThePictureThrows) {
    Win32::ToolHelp::Snapshot threadsOnly(Win32::c_snapThread, 0);
    EXPECT_FALSE(threadsOnly.GetThreadList().empty());
    // The second attempt shows that a failed request leaves nothing behind that would let a later
    // one succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            threadsOnly.GetProcessList();
            ADD_FAILURE() << "no exception";
        } catch (const Win32::ToolHelpException& e) {
            EXPECT_EQ(e.Text(), L"ToolHelpException");
        }
    }
}

TEST(ToolHelp, TheParentIsTheOneThisProcessStartedWith) {
    const auto parent = Win32::GetParentProcessId();
    ASSERT_TRUE(parent);
    EXPECT_EQ(*parent, static_cast<std::uint32_t>(::getppid()));
}

TEST(ToolHelp, ModuleNamesOfMissingOrEndedProcessesAreEmpty) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output the child has copied from the test
    // program.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Made before the child is reaped: until then its pid cannot be given to another process.
    Win32::Process process(child);
    siginfo_t info{};
    // Waits for the end and reaps the child through the process handle, so nothing is left to read
    // a module name from.
    ASSERT_EQ(::waitid(P_PIDFD, static_cast<id_t>(process.Handle()), &info, WEXITED), 0);
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(process.ModuleBaseNameImpl(), std::nullopt);
}

}  // namespace

/*
 * Exercises Platform::Thread through a small subclass that runs a callable, so a test can look at
 * name, id and nice value from inside the running body. Bodies hand results back through captured
 * locals, which are read after the thread has been joined. The priority mapping is checked first
 * as plain arithmetic and then on real threads. Cases that end the process or change it for good
 * run in death-test children, which answer through their exit code and stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ESS/Raise.h"
#include "Platform/AbortProcess.h"
#include "Platform/Thread.h"
#include "Support/AssertionCatcher.h"
#include "Utils/DebugLogFile.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"
#include "Utils/ThreadNames.h"

namespace {

// Construction starts nothing: the body runs only after start(), when the base calls run() on the
// new thread. Captures taken by reference must outlive the join.
class FnThread : public Platform::Thread {
public:
    FnThread(const std::string& name, std::function<void()> body) : Thread(name), m_body(std::move(body)) {}
    // Members are destroyed after this body, so joining here keeps m_body alive until run() has
    // returned. The join may be a repeat: Recorded and NiceOfAThreadAt have already joined by the
    // time they get here.
    ~FnThread() override { Join(); }

protected:
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

TEST(Thread, IsNamedAfterItsCreatorAndRegisteredWhileItRuns) {
    std::string nameInside;
    std::string textInside;
    Platform::ThreadId id = 0;
    {
        // The name is the given one, a slash and the creating thread's name, so "Worker" made on
        // "main" becomes "Worker/main".
        FnThread t("Worker", [&] {
            nameInside = Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID());
            textInside = Platform::CurrentThreadText();
        });
        EXPECT_EQ(t.Name(), "Worker/main");
        EXPECT_EQ(t.State(), 0);
        t.start(Platform::Thread::Priority::Normal);
        // Joined when t goes out of scope.
        while (t.State() != 2) std::this_thread::yield();
        // Taken while t still exists, since the checks after the scope need the id when the thread
        // object is gone.
        id = t.getID();
    }
    EXPECT_EQ(nameInside, "Worker/main");
    EXPECT_EQ(textInside, "Worker/main (" + std::to_string(id) + ")");
    // The registry entry goes with the thread: once it is joined, its id maps to the empty name
    // again.
    EXPECT_EQ(Utils::ThreadNames::Instance().GetName(id), "");
}

// Threads are owned through the base (containers of workers, smart pointers): deleting one
// that way must run the derived destructor, which joins before the members go.
TEST(Thread, DeletingThroughTheBaseRunsTheDerivedDestructor) {
    struct Recorded : FnThread {
        Recorded(std::function<void()> body, bool& destroyed) : FnThread("Recorded", std::move(body)), m_destroyed(destroyed) {}
        // The most derived class joins first, as every thread class must: the thread's
        // virtual call of run() may not overlap the destructors changing the object's type.
        ~Recorded() override {
            Join();
            m_destroyed = true;
        }
        // Refers to a flag outside the object, because the test reads it after the object has been
        // deleted.
        bool& m_destroyed;
    };
    bool destroyed = false;
    bool ran = false;
    std::unique_ptr<Platform::Thread> thread = std::make_unique<Recorded>([&] { ran = true; }, destroyed);
    thread->start(Platform::Thread::Priority::Default);
    // Deletes through the base pointer. Recorded joins and sets the flag, then FnThread joins
    // again and drops the body.
    thread.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(ran);  // joined before the body's captures went
}

TEST(Thread, ANameMadeOnAnUnnamedThreadEndsWithTheSlash) {
    std::string made;
    // A plain std::thread has no registered name, so nothing follows the slash. The join comes
    // before `made` is read.
    std::thread([&] { made = Platform::Thread::MakeName("X"); }).join();
    EXPECT_EQ(made, "X/");
    EXPECT_EQ(Platform::Thread::MakeName("X"), "X/main");
}

TEST(Thread, PrioritiesMapToTheWindowsLevelsAndThenToNiceValues) {
    using P = Platform::Thread::Priority;
    // 42 is no enumerator; a value outside the enumeration falls back to level 0, as Default does.
    const std::pair<P, int> levels[] = {{P::Idle, -15}, {P::Lowest, -2}, {P::BelowNormal, -1}, {P::Normal, 0},
                                        {P::AboveNormal, 1}, {P::Highest, 2}, {P::TimeCritical, 15}, {P::Default, 0},
                                        {static_cast<P>(42), 0}};
    for (const auto& [priority, level] : levels) EXPECT_EQ(Platform::Thread::PriorityLevel(priority), level);
    // The scales run in opposite directions: a higher level means a lower nice value. The outer
    // levels reach the ends of the Linux range, 19 and -20.
    const std::pair<int, int> nices[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};
    for (const auto& [level, nice] : nices) EXPECT_EQ(Platform::Thread::NiceForLevel(level), nice);
}

TEST(Thread, NiceValuesCountFromTheProcesssNiceAndStayInRange) {
    using P = Platform::Thread::Priority;
    // The priority's own nice value is added to that of the process and the sum is clamped to
    // -20..19. BelowNormal at 10 gives 10 + 5 = 15, Idle at 10 gives 29 and so 19, AboveNormal at
    // -18 gives -23 and so -20.
    const struct {
        P priority;
        int processNice;
        int nice;
    } cases[] = {{P::Normal, 0, 0},       {P::Normal, 10, 10},       {P::BelowNormal, 10, 15}, {P::Idle, 10, 19},
                 {P::Lowest, 19, 19},     {P::TimeCritical, 10, -10}, {P::TimeCritical, 0, -20}, {P::AboveNormal, -18, -20},
                 {P::Default, -5, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.priority) << " in a process at " << c.processNice);
        EXPECT_EQ(Platform::Thread::NiceFor(c.priority, c.processNice), c.nice);
    }
}

int NiceOfAThreadAt(Platform::Thread::Priority priority) {
    int nice = 0;
    // On Linux PRIO_PROCESS with a thread id reads the nice value of that single thread, so the
    // body measures itself and not the process.
    FnThread t("Nice", [&nice] { nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(Platform::GetCurrentThreadID())); });
    t.start(priority);
    // An explicit join is needed: the return value is read before t's destructor would join.
    t.Join();
    return nice;
}

// The process id is also the main thread's id, so this is the main thread's nice value.
int ProcessNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())); }

// As if started with "nice -n 10": the child lowers its own main thread first.
[[noreturn]] void RunThreadsInANicedProcess() {
    // 19 is the weakest nice value, so a process already at 12 ends at 19 and not at 22.
    const int niced = std::min(ProcessNice() + 10, 19);
    // Exit code 2 marks a failed setup, 1 a wrong result. New threads inherit the nice value of
    // their creator, so this must precede the first thread.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), niced) != 0) std::_Exit(2);
    const int normal = NiceOfAThreadAt(Platform::Thread::Priority::Normal);
    const int below = NiceOfAThreadAt(Platform::Thread::Priority::BelowNormal);
    std::fprintf(stderr, "process %d: normal %d, below normal %d\n", niced, normal, below);
    // From a process at 0 this expects 10 and 15; with niced at 19 both threads are expected at
    // 19.
    std::_Exit(normal == niced && below == std::min(niced + 5, 19) ? 0 : 1);
}

TEST(ThreadDeathTest, ThreadsOfANicedProcessKeepItsNice) {
    EXPECT_EXIT(RunThreadsInANicedProcess(), testing::ExitedWithCode(0), "");
}

// Without the privilege to raise priorities, threads keep the inherited nice and the
// early debug log is told once.
[[noreturn]] void RaiseWithoutPrivilege() {
    rlimit noRaise{};  // RLIMIT_NICE 0: nothing above the inherited priority
    if (::setrlimit(RLIMIT_NICE, &noRaise) != 0) std::_Exit(2);
    // Root's capability to raise priorities would override the resource limit, so a child running
    // as root changes to an unprivileged user id first.
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) std::_Exit(2);
    const char* argv[] = {"ThreadTest", nullptr};
    Utils::ExeName::Init(1, argv, "{", "}");
    std::mutex lock;
    std::vector<std::wstring> lines;
    // The lock guards `lines`, as the callback may run on the thread whose priority was refused.
    Utils::DebugLogFile::SetRedirect([&](const std::wstring& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    });
    const int inherited = ProcessNice();
    // Two different raising priorities are tried, so the single log line shows that the report is
    // not repeated per priority.
    const int first = NiceOfAThreadAt(Platform::Thread::Priority::TimeCritical);
    const int second = NiceOfAThreadAt(Platform::Thread::Priority::Highest);
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "nice %d %d (inherited %d), %zu line(s): %s\n", first, second, inherited, lines.size(),
                 lines.empty() ? "" : Utils::WideToUtf8(lines.front()).c_str());
    // The exit code covers only the nice values. The number and text of the log lines go to
    // stderr, where the parent's pattern checks them.
    std::_Exit(first == inherited && second == inherited ? 0 : 1);
}

TEST(ThreadDeathTest, ARefusedPriorityIsLoggedOnce) {
    EXPECT_EXIT(RaiseWithoutPrivilege(), testing::ExitedWithCode(0),
                "1 line\\(s\\): Thread priority: nice -?[0-9]+ refused for thread [0-9]+: .+ \\(not reported again\\)");
}

TEST(Thread, TheBodyRunsAtTheRequestedPriorityWhenThatIsAllowed) {
    int niceInside = 0;
    {
        FnThread t("Idle", [&] { niceInside = ::getpriority(PRIO_PROCESS, static_cast<id_t>(Platform::GetCurrentThreadID())); });
        t.start(Platform::Thread::Priority::Idle);  // lowering needs no privilege
    }
    // Idle adds 19, so every process nice from 0 upwards is clamped to 19.
    EXPECT_EQ(niceInside, 19);
}

TEST(Thread, MisuseIsRefused) {
    // Catch returns the text of the failed condition, which lets the test name the exact rule that
    // was broken: no id before start, and no second start.
    Testing::AssertionCatcher catcher;
    FnThread t("Twice", [] {});
    EXPECT_EQ(catcher.Catch([&] { (void)t.getID(); }), L"m_id != 0");
    t.start(Platform::Thread::Priority::Default);
    EXPECT_EQ(catcher.Catch([&] { t.start(Platform::Thread::Priority::Default); }), L"!m_thread");
}

// The report must name the throwing thread. The destructor's join keeps the statement from
// finishing before the body has thrown and the process has exited.
TEST(ThreadDeathTest, AnExceptionEscapingTheBodyStopsTheProcess) {
    EXPECT_EXIT(
        {
            FnThread t("Thrower", [] { ESS_THROW(ESS::Exception, "escaped"); });
            t.start(Platform::Thread::Priority::Default);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "Halt on unexpected exception at location Platform::Thread\nWindows Exception EXCEPTION_MS_CPP "
        "\\(0xe06d7363\\) at 0x[0-9A-F]{16}; Exception type 'ESS::Exception' info "
        "'Exception \n>>>\nescaped\n<<<\nESS::Exception in thread Thrower/main");
}

// The count follows the thread's own affinity, which is what decides whether a peer can run
// beside it.
TEST(Thread, ProcessorsOfTheCurrentThreadFollowItsAffinity) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(Platform::Thread::ProcessorsOfCurrentThread(), CPU_COUNT(&all));
    // Processor 0 may be outside the allowed set, and pinning to a processor that is not allowed
    // fails. So the first allowed one is searched; a running thread has at least one.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    int seen = 0;
    // A thread of its own is pinned, which leaves the affinity of the test's main thread
    // untouched. If pinning fails, `seen` stays 0 and the check below fails.
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof(one), &one) == 0) seen = Platform::Thread::ProcessorsOfCurrentThread();
    });
    pinned.join();
    EXPECT_EQ(seen, 1);
}

}  // namespace

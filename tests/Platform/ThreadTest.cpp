#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ESS/Raise.h"
#include "Platform/AbortProcess.h"
#include "Platform/Thread.h"
#include "Support/AssertionCatcher.h"
#include "Utils/ThreadNames.h"

namespace {

class FnThread : public Platform::Thread {
public:
    FnThread(const std::string& name, std::function<void()> body) : Thread(name), m_body(std::move(body)) {}
    ~FnThread() { Join(); }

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
        FnThread t("Worker", [&] {
            nameInside = Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID());
            textInside = Platform::CurrentThreadText();
        });
        EXPECT_EQ(t.Name(), "Worker/main");
        EXPECT_EQ(t.State(), 0);
        t.start(Platform::Thread::Priority::Normal);
        // Joined when t goes out of scope.
        while (t.State() != 2) std::this_thread::yield();
        id = t.getID();
    }
    EXPECT_EQ(nameInside, "Worker/main");
    EXPECT_EQ(textInside, "Worker/main (" + std::to_string(id) + ")");
    EXPECT_EQ(Utils::ThreadNames::Instance().GetName(id), "");
}

TEST(Thread, ANameMadeOnAnUnnamedThreadEndsWithTheSlash) {
    std::string made;
    std::thread([&] { made = Platform::Thread::MakeName("X"); }).join();
    EXPECT_EQ(made, "X/");
    EXPECT_EQ(Platform::Thread::MakeName("X"), "X/main");
}

TEST(Thread, PrioritiesMapToTheWindowsLevelsAndThenToNiceValues) {
    using P = Platform::Thread::Priority;
    const std::pair<P, int> levels[] = {{P::Idle, -15}, {P::Lowest, -2}, {P::BelowNormal, -1}, {P::Normal, 0},
                                        {P::AboveNormal, 1}, {P::Highest, 2}, {P::TimeCritical, 15}, {P::Default, 0},
                                        {static_cast<P>(42), 0}};
    for (const auto& [priority, level] : levels) EXPECT_EQ(Platform::Thread::PriorityLevel(priority), level);
    const std::pair<int, int> nices[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};
    for (const auto& [level, nice] : nices) EXPECT_EQ(Platform::Thread::NiceForLevel(level), nice);
}

TEST(Thread, TheBodyRunsAtTheRequestedPriorityWhenThatIsAllowed) {
    int niceInside = 0;
    {
        FnThread t("Idle", [&] { niceInside = ::getpriority(PRIO_PROCESS, static_cast<id_t>(Platform::GetCurrentThreadID())); });
        t.start(Platform::Thread::Priority::Idle);  // lowering needs no privilege
    }
    EXPECT_EQ(niceInside, 19);
}

TEST(Thread, MisuseIsRefused) {
    Testing::AssertionCatcher catcher;
    FnThread t("Twice", [] {});
    EXPECT_EQ(catcher.Catch([&] { (void)t.getID(); }), L"m_id != 0");
    t.start(Platform::Thread::Priority::Default);
    EXPECT_EQ(catcher.Catch([&] { t.start(Platform::Thread::Priority::Default); }), L"!m_thread");
}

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

}  // namespace

// Every thread the program starts gets an alternate signal stack: without one, a stack
// overflow of that thread ends the process before the fault handler can report it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/LinuxImpl/QuitSignalRelay.h"
#include "Platform/Thread.h"
#include "Platform/ThreadId.h"
#include "Support/Latch.h"
#include "Support/SignalStackProbe.h"

namespace {

class WaitingThread : public Platform::Thread {
public:
    explicit WaitingThread(Testing::Latch& release) : Thread("Probed"), m_release(release) {}
    ~WaitingThread() override { Join(); }

    Testing::Latch m_started;

protected:
    void run() override {
        m_started.Open();
        static_cast<void>(m_release.Wait());
    }

private:
    Testing::Latch& m_release;
};

TEST(SignalStack, EveryThreadThePlatformStartsHasOne) {
    {
        SCOPED_TRACE("a platform thread");
        Testing::Latch release;
        WaitingThread thread(release);
        thread.start(Platform::Thread::Priority::Normal);
        ASSERT_TRUE(thread.m_started.Wait());
        EXPECT_EQ(Testing::HasSignalStack(static_cast<pid_t>(thread.getID())), true);
        release.Open();
    }
    {
        SCOPED_TRACE("the thread that relays the quit signals");
        const Win32::QuitSignalRelay relay(Platform::GetCurrentThreadID());
        const pid_t tid = Testing::FindThreadNamed("QuitSignals");
        ASSERT_NE(tid, 0);
        EXPECT_EQ(Testing::HasSignalStack(tid), true);
    }
}

}  // namespace

/*
 * Checks that a message thread can be looked up from code running on it, from its start until the
 * objects it owns have been destroyed. An object bound without naming a thread gets the one it is
 * created on, and it repeats the lookup from its destructor. Misuse, such as a lookup on a plain
 * thread or a second registration, has to end the process.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Platform/AbortProcess.h"
#include "Support/Latch.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadRegistry.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::RunOnThread;

// Bound without naming its thread; records the thread it finds when the thread destroys it.
class SelfBound : public iCore::MsgObjectThreadOwned {
public:
    explicit SelfBound(std::atomic<MsgThread*>* seenAtDestruction) : m_seen(seenAtDestruction) {}
    ~SelfBound() override { m_seen->store(&iCore::CurrentMsgThread()); }

private:
    std::atomic<MsgThread*>* m_seen;
};

TEST(MsgThreadRegistryTest, EachMessageThreadFindsItselfForItsWholeLife) {
    MsgThread first("RegFirst", c_normal, true, false);
    MsgThread second("RegSecond", c_normal, true, false);
    std::atomic<MsgThread*> seenAtStop{nullptr};
    MsgThread* foundOnFirst = nullptr;
    MsgThread* foundOnSecond = nullptr;
    MsgThread* boundTo = nullptr;
    ASSERT_TRUE(RunOnThread(first, [&] { foundOnFirst = &iCore::CurrentMsgThread(); }));
    ASSERT_TRUE(RunOnThread(second, [&] {
        foundOnSecond = &iCore::CurrentMsgThread();
        boundTo = &(new SelfBound(&seenAtStop))->getMsgThread();  // the thread destroys it at stop
    }));
    EXPECT_EQ(foundOnFirst, &first);
    EXPECT_EQ(foundOnSecond, &second);
    EXPECT_EQ(boundTo, &second);

    // This wait has to end the thread before the scope closes: seenAtStop was declared after
    // second and is destroyed before it, while SelfBound's destructor still writes through the
    // pointer.
    second.Wait(10000, true);
    EXPECT_EQ(seenAtStop.load(), &second);  // still registered while its destroy list dies
}

TEST(MsgThreadRegistryDeathTest, MisuseOfTheRegistryIsFatal) {
    struct Case {
        const char* name;
        void (*misuse)();
        const char* text;
    };
    const Case cases[] = {
        {"lookup on a plain thread", [] { static_cast<void>(iCore::CurrentMsgThread()); }, ">>>\np\n<<<"},
        {"unregistering a plain thread", [] { iCore::details::UnregisterMsgThread(); },
         ">>>\ni != m_map.end\\(\\)\n<<<"},
        {"a second registration for a message thread",
         [] {
             // The assertion fails on the message thread, so the wait on a latch that nobody opens
             // keeps this function from returning first and ending the child in another way.
             MsgThread thread("RegTwice", c_normal, true, false);
             static_cast<void>(RunOnThread(thread, [&] { iCore::MsgThreadRegistration again(thread); }));
             Testing::Latch().Wait();  // the thread ends the process meanwhile
         },
         ">>>\nm_map\\[id\\] == 0\n<<<"},
    };
    // The assertion report shows the failed condition alone between two markers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.misuse(), testing::ExitedWithCode(Platform::c_fatalExitCode), c.text);
    }
}

}  // namespace

/*
 * Calls a function of a message object through a CrossThreadRef from a foreign thread. The owner
 * creates the reference from its host member, and the call reaches it as a message on its own
 * thread, where the function records the thread and adds up the value. The tests also make calls
 * after the owner is deleted and after its thread has ended, when the function must not run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "Support/Latch.h"
#include "Utils/CrossThreadRef.h"
#include "iCore/MsgObjectPostProvider.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::RunOnThread;
using Utils::CtRefImpl::CrossThreadRef;

// A message object that hands out references to a function of its own.
class Owner : public iCore::MsgObject {
public:
    explicit Owner(MsgThread& thread) : MsgObject(thread, NotOwned) {}
    // Cuts the references off while the members that the referenced function writes to still
    // exist; a later Call on one returns false.
    ~Owner() override { m_host.Destroy(); }

    CrossThreadRef<std::function<void(std::shared_ptr<int>)>> Ref() {
        return m_host.CreateRef(std::function<void(std::shared_ptr<int>)>([this](std::shared_ptr<int> value) {
            m_calledOn = Platform::Thread::GetCurrentThreadID();
            m_sum += *value;
            // Opened last, so that whoever waits on the latch finds the thread id and the sum
            // already written.
            m_called.Open();
        }));
    }

    std::atomic<Platform::ThreadId> m_calledOn{0};
    int m_sum = 0;
    Testing::Latch m_called;

private:
    Utils::CtRefImpl::CrossThreadRefHost m_host{*this};
};

TEST(MsgObjectPostProviderTest, ACallThroughAReferenceRunsOnTheOwnersThread) {
    MsgThread thread("CtOwner", c_normal, true, false);
    Owner* owner = nullptr;
    Platform::ThreadId loop = 0;
    CrossThreadRef<std::function<void(std::shared_ptr<int>)>> ref;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        owner = new Owner(thread);
        ref = owner->Ref();
        loop = Platform::Thread::GetCurrentThreadID();
    }));
    EXPECT_TRUE(ref.Call(std::make_shared<int>(5)));
    ASSERT_TRUE(owner->m_called.Wait());
    EXPECT_EQ(owner->m_calledOn.load(), loop);
    int sum = 0;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        sum = owner->m_sum;
        delete owner;
    }));
    EXPECT_EQ(sum, 5);
    EXPECT_FALSE(ref.Call(std::make_shared<int>(1)));  // the host is gone
}

TEST(MsgObjectPostProviderTest, ACallToAStoppedThreadIsDroppedWithoutAnException) {
    // With true as the last argument the owner may be created on the test's thread, as happens
    // below.
    MsgThread thread("CtStopped", c_normal, true, true);
    Owner owner(thread);
    auto ref = owner.Ref();
    // The loop has to be over before the call, so that nothing is left to run it.
    thread.Wait(10000, true);

    auto value = std::make_shared<int>(3);
    EXPECT_NO_THROW(ref.Call(value));
    EXPECT_EQ(value.use_count(), 1);  // the call and its copy of the argument are gone
    EXPECT_FALSE(owner.m_called.IsOpen());
}

}  // namespace

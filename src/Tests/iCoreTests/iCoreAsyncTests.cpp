#include "Tests/iCoreTests/iCoreAsyncTests.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "ESS/Raise.h"
#include "Platform/Sleep.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/TimerBase.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTemplates.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgTimer.h"

namespace {

constexpr std::uint32_t c_flagLimitMs = 5000;

// Calls of messages that were queued for an object after it asked to be deleted: they are
// deleted with it and must never run.
std::atomic<std::int32_t> g_lateCalls{0};

// Each object starts its work with a 50 ms one-shot timer, set up and started on the
// constructing thread; the timer fires on the object's thread.
constexpr std::uint32_t c_startDelayMs = 50;

class ObjectSelfDeleted : public iCore::MsgObject {
public:
    ObjectSelfDeleted(iCore::MsgThread& thread, std::atomic<std::int32_t>* deleted)
        : iCore::MsgObject(thread, NotOwned), m_deleted(deleted) {
        m_timer.InitOwner(this);
        m_timer.BindEvent(this, &ObjectSelfDeleted::OnTimer);
        m_timer.Start(c_startDelayMs, false);
    }
    // Before the members go: the flag says the deletion has begun.
    ~ObjectSelfDeleted() override { m_deleted->exchange(1); }

private:
    void OnTimer(iCore::MsgTimerT<int>*) {
        AsyncDelete();
        for (int i = 0; i < 3; ++i) {
            PutMsgToThread(new iCore::MsgSimple<ObjectSelfDeleted*, void (ObjectSelfDeleted::*)()>(
                               this, &ObjectSelfDeleted::DoNothing),
                           false);
        }
    }

    void DoNothing() { ++g_lateCalls; }

    iCore::MsgTimerT<int> m_timer;
    std::atomic<std::int32_t>* m_deleted;
};

class ObjectDeleteByFlag : public iCore::MsgObject {
public:
    explicit ObjectDeleteByFlag(iCore::MsgThread& thread) : iCore::MsgObject(thread, NotOwned) {
        m_timer.InitOwner(this);
        m_timer.BindEvent(this, &ObjectDeleteByFlag::OnTimer);
        m_timer.Start(c_startDelayMs, false);
    }

    bool ReadyForDelete() const { return m_flag.load() != 0; }

private:
    void OnTimer(iCore::MsgTimerT<int>*) { AsyncSetReadyForDeleteFlag(&m_flag); }

    iCore::MsgTimerT<int> m_timer;
    std::atomic<std::int32_t> m_flag{0};
};

// Polls without sleeping, as the flag is expected about 50 ms after the start; a failure kept
// from the thread ends the wait too. False at the limit.
template <class Cond>
bool PollFor(Cond cond, const iCoreTests::FirstFailure& failure) {
    Utils::TimerTicks timer;
    timer.Start();
    while (timer.Elapsed() <= c_flagLimitMs) {
        if (cond()) return true;
        if (failure.Failed()) return false;
    }
    return false;
}

void DeleteSelfTest() {
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) {
        std::atomic<std::int32_t> deleted{0};
        g_lateCalls.exchange(0);
        iCore::MsgThread thread("DeleteSelfTest", Platform::Thread::Priority::BelowNormal, true, true);
        failure.Watch(thread);
        new ObjectSelfDeleted(thread, &deleted);  // deletes itself on its thread
        if (!PollFor([&] { return deleted.load() != 0; }, failure)) {
            if (failure.Failed()) return;
            ESS::Throw<ESS::TutException>(ESS_LOCATION, "0 && \"Timeout\"");
        }
        // Time for the messages queued behind the deletion to be reached, had they survived it.
        Platform::SleepMs(1000);
        thread.Wait(0, true);
        TUT_ASSERT(g_lateCalls == 0);
    });
}

void DeleteByFlagTest() {
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) {
        iCore::MsgThread thread("DeleteByFlagTest", Platform::Thread::Priority::BelowNormal, true, true);
        failure.Watch(thread);
        auto object = std::make_unique<ObjectDeleteByFlag>(thread);
        if (!PollFor([&] { return object->ReadyForDelete(); }, failure)) {
            if (failure.Failed()) return;
            ESS::Throw<ESS::TutException>(ESS_LOCATION, "0 && \"Timeout\"");
        }
        object.reset();  // from this thread: the destroy step runs on the object's thread
    });
}

}  // namespace

namespace iCoreTests {

void AsyncTests() {
    DeleteSelfTest();
    DeleteByFlagTest();
}

}  // namespace iCoreTests

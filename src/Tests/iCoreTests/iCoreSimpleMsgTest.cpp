/*
 * Two scenarios post messages from the checking thread to an object bound to a separate message
 * thread, then compare the object's counter with the expected sum. Each scenario sets its failure
 * watch before starting the thread, and creates the object after the thread so that it is
 * destroyed first. The counter is read only after waiting for the number of processed messages to
 * reach the number posted.
 */
#include "Tests/iCoreTests/iCoreSimpleMsgTest.h"

#include <atomic>
#include <cstdint>

#include "ESS/Assert.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTemplates.h"
#include "iCore/MsgThread.h"

namespace {

// A bound on every wait of these checks: a thread that stops working fails the check
// instead of hanging the self-check run.
constexpr std::uint32_t c_waitLimitMs = 20000;

class IncrementParam {
public:
    // Counts live instances; atomic because parameters are created on the posting thread while
    // messages are handled on another.
    static inline std::atomic<std::int32_t> ClassCounter{0};

    explicit IncrementParam(std::int32_t value) : m_value(value) { ++ClassCounter; }
    ~IncrementParam() { --ClassCounter; }
    // An implicit copy would skip the increment yet still decrement on destruction, pushing the
    // count below zero.
    IncrementParam(const IncrementParam&) = delete;
    IncrementParam& operator=(const IncrementParam&) = delete;

    std::int32_t Value() const { return m_value; }

    static void Check() { TUT_ASSERT(ClassCounter == 0); }

private:
    std::int32_t m_value;
};

class MsgTestObject : public iCore::MsgObject {
public:
    explicit MsgTestObject(iCore::MsgThread& thread) : iCore::MsgObject(thread, NotOwned) {}

    void Increment() { ++m_counter; }
    void Decrement() { --m_counter; }
    void IncrementBy(int n) { m_counter += n; }
    // Only reads the parameter: deleting it is left to the message that carries it.
    void OnIncrementByParam(IncrementParam* pParam) {
        ESS_ASSERT(pParam);
        m_counter += pParam->Value();
    }

    std::int32_t getCounter() const { return m_counter; }

    void Post(void (MsgTestObject::*handler)()) {
        PutMsgToThread(new iCore::MsgSimple<MsgTestObject*, void (MsgTestObject::*)()>(this, handler), false);
    }
    void PostIncrementBy(int n) {
        PutMsgToThread(new iCore::MsgParam<MsgTestObject*, void (MsgTestObject::*)(int), int>(
                           this, &MsgTestObject::IncrementBy, n, false),
                       false);
    }
    // Takes a heap object that the caller must not delete after posting.
    void PostParam(IncrementParam* pParam) {
        PutMsgToThread(new iCore::MsgParam<MsgTestObject*, void (MsgTestObject::*)(IncrementParam*), IncrementParam*>(
                           this, &MsgTestObject::OnIncrementByParam, pParam, false),
                       false);
    }

private:
    std::int32_t m_counter = 0;
};

}  // namespace

namespace iCoreTests {

void iCoreSimpleMsgTest() {
    RunScenario([](FirstFailure& failure) {
        iCore::MsgThread thread("iCoreSimpleMsgTest", Platform::Thread::Priority::BelowNormal, false, true);
        failure.Watch(thread);
        thread.Run();
        MsgTestObject obj(thread);

        obj.Post(&MsgTestObject::Increment);
        obj.PostIncrementBy(10);
        WaitForMsgCount(thread, 2, c_waitLimitMs, failure);

        obj.Post(&MsgTestObject::Increment);
        obj.Post(&MsgTestObject::Increment);
        obj.Post(&MsgTestObject::Decrement);
        // The count is over the thread's whole life: 2 + 3.
        WaitForMsgCount(thread, 5, c_waitLimitMs, failure);

        // 1 + 10 from the first batch, then 1 + 1 - 1 from the second.
        TUT_ASSERT(obj.getCounter() == 12);
    });
}

void iCoreParamMsgTest() {
    RunScenario([](FirstFailure& failure) {
        iCore::MsgThread thread("iCoreParamMsgTest", Platform::Thread::Priority::BelowNormal, false, true);
        failure.Watch(thread);
        thread.Run();
        MsgTestObject obj(thread);

        // The count is static and outlives a scenario, so it starts again from zero here.
        IncrementParam::ClassCounter.exchange(0);
        for (int value : {10, 20, 30}) obj.PostParam(new IncrementParam(value));
        WaitForMsgCount(thread, 3, c_waitLimitMs, failure);

        // Needs all three parameters destroyed by now, not merely their handlers run; a leaked one
        // leaves the count at 1.
        IncrementParam::Check();
        TUT_ASSERT(obj.getCounter() == 60);
    });
}

}  // namespace iCoreTests

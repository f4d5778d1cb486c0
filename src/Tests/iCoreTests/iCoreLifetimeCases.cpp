#include "Tests/iCoreTests/iCoreLifetimeCases.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>

#include "Platform/Sleep.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/MsgThreadRegistry.h"

namespace {

// Far beyond the longest case (about one second): a thread that never ends fails the row
// instead of holding it for ever.
constexpr std::int32_t c_caseLimitMs = 20000;

// Runs start on a message thread of its own and returns when the case has stopped it.
void RunCase(iCoreTests::FirstFailure& failure, const std::string& name,
             const std::function<void(iCore::MsgThread&)>& start) {
    iCoreTests::RunUntilThreadEnds(name, start, failure, c_caseLimitMs);
}

// An object that asks for its own deletion right before its thread is stopped: the
// deletion must still happen while the thread ends.
namespace DeleteSelf {

class X : public iCore::MsgObject {
public:
    X() : MsgObject(NotOwned) {}
};

void Exec(iCoreTests::FirstFailure& failure) {
    RunCase(failure, "DelSelf", [](iCore::MsgThread& thread) {
        auto* pX = new X();
        pX->AsyncDelete();
        thread.Stop();
    });
}

}  // namespace DeleteSelf

// Objects whose last owners are tasks still queued when their thread stops: they die while
// the stopping thread frees its queue, after the thread-owned root their repeating delayed
// runs call into, and those runs must not fire any more.
namespace SharedMsgObjCleanup {

class Obj : public iCore::MsgObject {
public:
    explicit Obj(const boost::function<void(Obj&)>& fn) : MsgObject(NotOwned), m_fn(fn) {
        PostDelayed([this] { m_fn(*this); }, 10, true);
    }

private:
    boost::function<void(Obj&)> m_fn;
};

class Root : public iCore::MsgObject {
public:
    Root() : MsgObject(ThreadOwned) {
        for (int i = 0; i < 8; ++i) {
            m_objs.push_back(std::make_shared<Obj>(boost::bind(&Root::OnTick, this, boost::placeholders::_1)));
        }
    }

private:
    void OnTick(Obj& /*obj*/) {
        if (++m_count != 8) return;  // acts once, on the eighth call from whichever objects
        ReleaseAll();
        Platform::SleepMs(1000);  // the objects' delayed runs keep coming due meanwhile
        getMsgThread().Stop();
    }

    // From the last to the first; afterwards the queued tasks are the objects' only owners.
    void ReleaseAll() {
        while (!m_objs.empty()) {
            std::shared_ptr<Obj> obj = m_objs.back();
            m_objs.pop_back();
            iCore::MsgThreadFn(getMsgThread(), [obj] {});
        }
    }

    std::vector<std::shared_ptr<Obj>> m_objs;
    std::int32_t m_count = 0;
};

void Exec(iCoreTests::FirstFailure& failure) {
    RunCase(failure, "SharedMsgObj", [](iCore::MsgThread&) { new Root(); });  // thread-owned
}

}  // namespace SharedMsgObjCleanup

// Destroying an object discards its queued messages, whose closures own further objects
// with queued messages of their own, four levels deep; none of the messages runs.
namespace MsgDtorReentrancy {

class Obj : public iCore::MsgObject {
public:
    explicit Obj(std::int64_t count) : MsgObject(NotOwned) {
        for (std::int64_t i = 0; i < count; ++i) {
            auto child = std::make_shared<Obj>(count - 1);
            PostLambda([child] {});  // the message is the child's only owner
        }
    }
};

void Exec(iCoreTests::FirstFailure& failure) {
    RunCase(failure, "MsgDtor", [](iCore::MsgThread& thread) {
        Obj root(4);  // 65 objects, 64 queued messages
        iCore::MsgThreadFn(thread, [] { iCore::CurrentMsgThread().Stop(); });
    });
}

}  // namespace MsgDtorReentrancy

}  // namespace

namespace iCoreTests {

void LifetimeCasesTest() {
    RunScenario([](FirstFailure& failure) {
        DeleteSelf::Exec(failure);
        if (!failure.Failed()) SharedMsgObjCleanup::Exec(failure);
        if (!failure.Failed()) MsgDtorReentrancy::Exec(failure);
    });
}

}  // namespace iCoreTests

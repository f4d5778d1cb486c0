// The "FSM" check: four small machines that drive the state machine engine through best
// and first selection, several tables, end-state lists and the refusals inside handlers.

#include <functional>
#include <string>
#include <vector>

#include "ESS/ExceptionHook.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/Fsm.h"

namespace {

// Runs f, which must stop at an engine assertion (a rethrowing hook is registered by the
// caller); the check fails with "wasException" when it does not.
void ExpectRefusal(const std::function<void()>& f) {
    bool wasException = false;
    try {
        f();
    } catch (const ESS::HookRethrow&) {
        wasException = true;
    }
    TUT_ASSERT(wasException);
}

}  // namespace

namespace X1 {

class GamerEventBasic {
public:
    virtual ~GamerEventBasic() = default;
};
class GamerMove : public GamerEventBasic {};
class GamerStop : public GamerEventBasic {};
class GamerDie : public GamerEventBasic {};
class GamerRecover : public GamerEventBasic {};

class Game {
public:
    enum States { Idle, Dead, Moving, Stoped };

    Game() : m_fsm(Idle, false, [this](const GamerEventBasic&) { ++m_noHandlerCounter; }) {
        m_fsm.Add<GamerRecover>(Dead, Idle, [this](const GamerRecover&) { ++m_wasDeadButRecoverCounter; });
        m_fsm.Add<GamerMove>(Idle, Moving, std::bind_front(&Game::UnionHandler, this));
        m_fsm.Add<GamerStop>(Idle, Stoped, std::bind_front(&Game::UnionHandler, this));
        m_fsm.Add<GamerStop>(Moving, Utils::FsmSpecState::_DynamicState_, std::bind_front(&Game::StopMoving, this));
        m_fsm.Add<GamerMove>(Stoped, Utils::FsmSpecState::_DynamicState_, std::bind_front(&Game::BecomeMoving, this));
        m_fsm.Add<GamerDie>(Dead, Utils::FsmSpecState::_SameState_, [this](const GamerDie&) {
            ++m_dieAlreadyCounter;
            m_fsm.SetState(Stoped);  // refused: the state must stay
        });
        m_fsm.Add<GamerDie>(Utils::FsmSpecState::_AnyState_, Dead, [this](const GamerDie&) { ++m_deadCounter; });
        Test();
    }

private:
    void UnionHandler(const GamerEventBasic&) { ++m_unionHandlerCounter; }

    void StopMoving(const GamerStop&) {
        TUT_ASSERT(m_fsm.GetState() == Moving);
        m_fsm.SetState(Stoped);
        TUT_ASSERT(m_fsm.GetState() == Stoped);
    }

    void BecomeMoving(const GamerMove&) {
        m_fsm.SetState(Moving);
        TUT_ASSERT(m_fsm.GetState() == Moving);
    }

    void Test() {
        ESS::ExceptionHookRethrow<ESS::HookRethrow> hook;

        m_fsm.DoEvent(GamerRecover(), Utils::FsmTable(0));  // no direction from Idle
        TUT_ASSERT(m_noHandlerCounter == 1);

        m_fsm.DoEvent(GamerMove(), Utils::FsmTable(0));
        TUT_ASSERT(m_unionHandlerCounter == 1);
        m_fsm.DoEvent(GamerStop(), Utils::FsmTable(0));
        m_fsm.DoEvent(GamerMove(), Utils::FsmTable(0));

        m_fsm.DoEvent(GamerDie(), Utils::FsmTable(0));  // from any state
        TUT_ASSERT(m_deadCounter == 1);

        // Dead again: the exact-state direction wins, and its handler's SetState is refused.
        ExpectRefusal([this] { m_fsm.DoEvent(GamerDie(), Utils::FsmTable(0)); });
        TUT_ASSERT(m_dieAlreadyCounter == 1);

        // Still Dead, and the machine still takes events after the exception.
        m_fsm.DoEvent(GamerRecover(), Utils::FsmTable(0));
        TUT_ASSERT(m_wasDeadButRecoverCounter == 1);

        m_fsm.DoEvent(GamerStop(), Utils::FsmTable(0));
        TUT_ASSERT(m_unionHandlerCounter == 2);

        TUT_ASSERT(m_noHandlerCounter == 1);
        TUT_ASSERT(m_deadCounter == 1);
        TUT_ASSERT(m_wasDeadButRecoverCounter == 1);
        TUT_ASSERT(m_dieAlreadyCounter == 1);
    }

    int m_wasDeadButRecoverCounter = 0;
    int m_unionHandlerCounter = 0;
    int m_deadCounter = 0;
    int m_dieAlreadyCounter = 0;
    int m_noHandlerCounter = 0;
    Utils::Fsm<GamerEventBasic, States> m_fsm;
};

}  // namespace X1

namespace X2 {

class GamerEventBasic {
public:
    virtual ~GamerEventBasic() = default;
};
class GamerMove : public GamerEventBasic {};
class GamerStop : public GamerEventBasic {};
class NetworkConnected : public GamerEventBasic {};
class NetworkDisconnected : public GamerEventBasic {};

// Network events and game events live in separate tables over one shared state.
class OnlineGame {
public:
    enum States { Online, Offline, Moving, Stoped };

    OnlineGame() : m_fsm(Offline, false) {
        m_fsm.Add<NetworkConnected>(Offline, Online, [this](const NetworkConnected&) { m_handleNetworkEvents = true; });
        m_fsm.Add<NetworkDisconnected>(Online, Offline, [this](const NetworkDisconnected&) { m_handleNetworkEvents = true; });
        m_networkTable = m_fsm.CloseTable();

        m_fsm.Add<GamerMove>(Online, Moving, [this](const GamerMove&) { m_handleNetworkEvents = false; });
        m_fsm.Add<GamerMove>(Stoped, Moving, [this](const GamerMove&) { m_handleNetworkEvents = false; });
        m_fsm.Add<GamerStop>(Moving, Stoped, [this](const GamerStop&) { m_handleNetworkEvents = false; });
        m_gameTable = m_fsm.CloseTable();

        Test();
    }

private:
    void Test() {
        m_fsm.DoEvent(NetworkConnected(), m_networkTable);
        TUT_ASSERT(m_handleNetworkEvents);
        m_fsm.DoEvent(GamerMove(), m_gameTable);
        TUT_ASSERT(!m_handleNetworkEvents);
    }

    Utils::FsmTable m_networkTable;
    Utils::FsmTable m_gameTable;
    bool m_handleNetworkEvents = false;
    Utils::Fsm<GamerEventBasic, States> m_fsm;
};

}  // namespace X2

namespace X3 {

class Event {
public:
    virtual ~Event() = default;
};
class Event1 : public Event {};
class Event2 : public Event {};
class Event3 : public Event {};

// Extended mode: the first matching direction wins, and directions for Event take every event.
class Test {
public:
    enum State { S0, S1, S2, S3 };

    Test()
        : m_fsm(S0, true, std::bind_front(&Test::NoTransition, this),
                [this](State, State) { ++m_stateSwitchCounter; }) {
        using Utils::FsmSpecState;
        m_fsm.Add<Event1>(FsmSpecState::_AnyState_, FsmSpecState::_DynamicState_, [this](const Event1&) {
            m_lastMsg = "OnEv1";
            m_fsm.SetState(S1);
        });
        m_fsm.Add<Event1>(S0, FsmSpecState::_DynamicState_, std::bind_front(&Test::OnEv1Bad, this));
        m_fsm.Add<Event2>(S1, S2, [this](const Event2&) { m_lastMsg = "OnEv2"; });
        m_fsm.Add<Event>(S2, S3, [this](const Event&) { m_lastMsg = "OnEvAny"; });
        m_fsm.Add<Event>(FsmSpecState::_AnyState_, FsmSpecState::_SameState_, [this](const Event&) { m_lastMsg = "OnAnyAny"; });
    }

    void RunTest() {
        m_fsm.DoEvent(Event1(), Utils::FsmTable(0));
        TUT_ASSERT(m_lastMsg == "OnEv1");
        m_fsm.DoEvent(Event2(), Utils::FsmTable(0));
        TUT_ASSERT(m_lastMsg == "OnEv2");
        m_fsm.DoEvent(Event3(), Utils::FsmTable(0));
        TUT_ASSERT(m_lastMsg == "OnEvAny");
        m_fsm.DoEvent(Event3(), Utils::FsmTable(0));
        TUT_ASSERT(m_lastMsg == "OnAnyAny");
        TUT_ASSERT(m_stateSwitchCounter == 3);
    }

private:
    void NoTransition(const Event&) { TUT_ASSERT(false); }
    // Shadowed by the _AnyState_ direction added before it.
    void OnEv1Bad(const Event1&) { TUT_ASSERT(false); }

    std::string m_lastMsg;
    int m_stateSwitchCounter = 0;
    Utils::Fsm<Event, State> m_fsm;
};

}  // namespace X3

namespace X4 {

// End-state lists: the handler may pick one of the listed states.
class Test {
public:
    class Event {
    public:
        virtual ~Event() = default;
    };
    class Event1 : public Event {};

    enum State { S0, S1, S2, S3, S4 };

    Test() : m_fsm(S0, false) {}

    void InitTable() {
        using Fsm = Utils::Fsm<Event, State>;
        m_fsm.Add<Event1>(S0, Fsm::State(std::vector<State>{S1}), [](const Event1&) {});
        m_fsm.Add<Event1>(S1, Fsm::State({S0, S1, S2}), [this](const Event1&) { m_fsm.SetState(S2); });
        m_fsm.Add<Event1>(S2, Fsm::State({S0, S1, S2}), [this](const Event1&) { m_fsm.SetState(S3); });
        m_fsm.Add<Event1>(S4, Utils::FsmSpecState::_DynamicState_, [](const Event1&) {});

        ESS::ExceptionHookRethrow<ESS::HookRethrow> hook;
        ExpectRefusal([this] { m_fsm.Add<Event1>(S3, Fsm::State({S0, S1, S0}), [](const Event1&) {}); });
    }

    void Run() {
        m_fsm.DoEvent(Event1(), Utils::FsmTable(0));  // a list of one: the engine sets S1
        m_fsm.DoEvent(Event1(), Utils::FsmTable(0));  // the handler picks S2 from the list

        ESS::ExceptionHookRethrow<ESS::HookRethrow> hook;
        ExpectRefusal([this] { m_fsm.DoEvent(Event1(), Utils::FsmTable(0)); });  // S3 is not listed
    }

private:
    Utils::Fsm<Event, State> m_fsm;
};

}  // namespace X4

namespace UtilsTests {

void FsmTest() {
    { X1::Game game; }
    { X2::OnlineGame game; }
    {
        X3::Test test;
        test.RunTest();
    }
    {
        X4::Test test;
        test.InitTable();
        test.Run();
    }
}

}  // namespace UtilsTests

/*
 * Drives a table-based state machine with a small event hierarchy and five states. A direction
 * joins an event class and a begin selector to a handler and an end selector; CloseTable finishes
 * a table, and DoEvent searches the table it is given, runs the chosen handler and settles the
 * state. Misuse is listed as cases, each pairing a step with the assertion text it must raise. The
 * other tests cover selectors, the scoring of directions, and what the loop does around handlers,
 * callbacks and exceptions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/Fsm.h"

// Named (not anonymous) so that the duplicate report shows plain class names.
namespace FsmUnit {

// The virtual destructor makes typeid on an Event reference give the class of the actual object,
// not Event.
struct Event {
    virtual ~Event() = default;
};
struct Move : Event {};
struct Stop : Event {};
struct Die : Event {};
// An intermediate class: its directions never match Hit events.
struct Attack : Event {};
struct Hit : Attack {};

// The numeric values matter: without a text function a state is reported by its number, so S1
// appears as 1 in the expected texts.
enum St { S0, S1, S2, S3, S4 };

using Machine = Utils::Fsm<Event, St>;
using Sel = Machine::State;
using Utils::FsmSpecState;
using Utils::FsmTable;

}  // namespace FsmUnit

namespace {

using namespace FsmUnit;

// Takes the base class, so it fits a direction for any of the events; having no captures, it can
// also be copied freely into Dir objects.
const auto c_nothing = [](const Event&) {};

// A machine that records what its three functions saw.
struct Recorder {
    std::vector<std::pair<St, St>> changes;
    int noTransitions = 0;

    // Both lambdas hold a pointer to this recorder, so it must outlive the machine and stay where
    // it is. The tests declare it before the machine for that reason.
    Machine Make(St initial, bool extMode, Machine::StateToText stateToText = {}) {
        return Machine(
            initial, extMode, [this](const Event&) { ++noTransitions; },
            [this](St prev, St next) { changes.emplace_back(prev, next); }, std::move(stateToText));
    }
};

// ---- Refusals while tables are built and selectors are used -------------------------

struct BuildRefusal {
    const char* name;
    std::function<void()> step;
    // The exact text expected from the failed check: its condition as written in the source, or a
    // composed message.
    const wchar_t* text;

    // GoogleTest finds this by argument-dependent lookup and shows the case name when a case
    // fails.
    friend void PrintTo(const BuildRefusal& c, std::ostream* os) { *os << c.name; }
};

// The steps are only stored here and run when the test body calls them, so building the list while
// tests are registered triggers no assertion. Each step makes its own machine or selector, so no
// case depends on another.
std::vector<BuildRefusal> BuildRefusals() {
    return {
        {"UnknownSpecialState", [] { Sel(static_cast<FsmSpecState::Enum>(3)); }, L"FsmSpecState::VerifyFsmEnum(val)"},
        {"EmptyList", [] { Sel(std::vector<St>{}); }, L"v.size() > 0"},
        {"RepeatedState", [] { Sel(std::vector<St>{S0, S1, S0}); }, L"AllItemsUnique(v)"},
        {"SpecStateOfOrdinary", [] { Sel(S0).SpecState(); }, L"m_isSpec"},
        {"SingleStateOfList", [] { Sel(std::vector<St>{S0, S1}).FsmState(); }, L"FsmStateSingle()"},
        {"TextOfList", [] { Sel(std::vector<St>{S0, S1}).ToString({}); }, L"FsmStateSingle()"},
        {"StateInSpecial", [] { Sel(FsmSpecState::_AnyState_).StateIn(S0); }, L"m_fsmStates.size() > 0"},
        {"BeginSameState",
         [] { Machine(S0).Add<Move>(FsmSpecState::_SameState_, S1, c_nothing); },
         L"begin.SpecState() == FsmSpecState::_AnyState_"},
        {"BeginDynamicState",
         [] { Machine(S0).Add<Move>(FsmSpecState::_DynamicState_, S1, c_nothing); },
         L"begin.SpecState() == FsmSpecState::_AnyState_"},
        {"BeginList",
         [] { Machine(S0).Add<Move>(Sel(std::vector<St>{S0, S1}), S1, c_nothing); },
         L"begin.FsmStateSingle()"},
        {"EndAnyState",
         [] { Machine(S0).Add<Move>(S0, FsmSpecState::_AnyState_, c_nothing); },
         L"end.SpecState() != FsmSpecState::_AnyState_"},
        {"AddAfterFirstEvent",
         [] {
             Machine m(S0);
             m.Add<Move>(S1, S2, c_nothing);
             m.DoEvent(Move(), FsmTable(0));  // no transition from S0, still closes the machine
             m.Add<Stop>(S0, S1, c_nothing);
         },
         L"!m_closed"},
        {"BaseEventInNormalMode",
         [] { Machine(S0, false).Add<Event>(S0, S1, c_nothing); },
         L"m_extMode"},
        {"Duplicate",
         [] {
             // A duplicate is recognized by event class and begin state within the table. Both
             // directions start from S1 on Die, so the differing ends S2 and S3 do not help, and
             // the report shows S1 as 1.
             Machine m(S0);
             m.Add<Die>(S1, S2, c_nothing);
             m.Add<Die>(S1, S3, c_nothing);  // end and handler play no part
         },
         L"Dublicate [ev, state] as [FsmUnit::Die, 1]"},
        {"DuplicateAnyState",
         [] {
             // The special begin counts as a key of its own and is reported by name, not by
             // number.
             Machine m(S0);
             m.Add<Die>(FsmSpecState::_AnyState_, S1, c_nothing);
             m.Add<Die>(FsmSpecState::_AnyState_, S2, c_nothing);
         },
         L"Dublicate [ev, state] as [FsmUnit::Die, _AnyState_]"},
        {"DuplicateWithStateText",
         [] {
             // The fifth argument turns a state into text: S1 has the value 1, so the report says
             // St1 where the plain case says 1.
             Machine m(S0, false, {}, {}, [](St s) { return "St" + std::to_string(static_cast<int>(s)); });
             m.Add<Die>(S1, S2, c_nothing);
             m.Add<Die>(S1, S3, c_nothing);
         },
         L"Dublicate [ev, state] as [FsmUnit::Die, St1]"},
        {"CloseTableFirst", [] { Machine(S0).CloseTable(); }, L"m_tables.Size() > 0"},
        {"DefaultTableHandle", [] { FsmTable().Index(); }, L"m_index >= 0"},
        {"NegativeTableHandle", [] { FsmTable(-2).Index(); }, L"m_index >= 0"},
        {"UnknownSpecialStateText", [] { FsmSpecState::FsmEnumToString(static_cast<FsmSpecState::Enum>(7)); }, L"7"},
    };
}

class FsmBuildRefusal : public testing::TestWithParam<BuildRefusal> {};

// Catch gives an empty optional when nothing was refused, so a step that passes quietly fails this
// comparison too.
TEST_P(FsmBuildRefusal, FailsWithItsText) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch(GetParam().step), std::wstring(GetParam().text));
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Texts, FsmBuildRefusal, testing::ValuesIn(BuildRefusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// Compare's own check cannot fail for directions made by Add: a direction built by hand.
struct BadBeginDir : Machine::IDir {
    // Add refuses this begin, as the BeginSameState case shows. The event class is the one asked
    // for, which leaves the begin as the only thing wrong with this direction.
    Sel m_begin = FsmSpecState::_SameState_;
    Sel m_end = S1;
    const Sel& Begin() const override { return m_begin; }
    const Sel& End() const override { return m_end; }
    std::type_index EvType() const override { return typeid(Move); }
    bool IsAnyEvent() const override { return false; }
    void Call(const Event&) override {}
};

TEST(FsmCompare, RefusesABeginOtherThanAnyStateAmongSpecialStates) {
    Testing::AssertionCatcher catcher;
    BadBeginDir dir;
    EXPECT_EQ(catcher.Catch([&] { Machine::Compare(S0, typeid(Move), dir); }),
              L"d.Begin().SpecState() == FsmSpecState::_AnyState_");
}

// Two refusals are followed by a proper direction for the same event and begin state. Had a
// refused one been stored, the third Add would be reported as a duplicate or the event could pick
// the wrong direction.
TEST(FsmBuild, ARefusedDirectionAddsNothingAndTheMachineStaysUsable) {
    Testing::AssertionCatcher catcher;
    int runs = 0;
    Machine m(S0);
    EXPECT_EQ(catcher.Catch([&] { m.Add<Move>(S0, FsmSpecState::_AnyState_, c_nothing); }),
              L"end.SpecState() != FsmSpecState::_AnyState_");
    // The repeated S1 is refused while the selector is being built, so Add is not even entered.
    EXPECT_EQ(catcher.Catch([&] { m.Add<Move>(S0, Sel(std::vector<St>{S1, S1}), c_nothing); }), L"AllItemsUnique(v)");
    m.Add<Move>(S0, S1, [&](const Move&) { ++runs; });  // not a duplicate of the refused ones
    m.DoEvent(Move(), FsmTable(0));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(m.GetState(), S1);
}

// Three tables are closed in turn and get the indexes 0, 1 and 2. Duplicates are looked for within
// one table only, and the directions added last stay in an open table that can already be
// addressed by its index.
TEST(FsmBuild, TablesAreNumberedInClosingOrderAndTheLastStaysOpen) {
    Testing::AssertionCatcher catcher;
    Machine m(S0);
    m.Add<Move>(S0, S1, c_nothing);
    m.Add<Stop>(S0, S1, c_nothing);
    EXPECT_EQ(m.CloseTable().Index(), 0);
    m.Add<Move>(S0, S2, c_nothing);  // same event and begin as in table 0: accepted
    EXPECT_EQ(m.CloseTable().Index(), 1);
    // Index 2 is the open table. It exists, so the complaint is that it is empty, not that the
    // index is out of range.
    EXPECT_EQ(catcher.Catch([&] { m.DoEvent(Move(), FsmTable(2)); }), L"!t.IsEmpty()");
    // Closing an empty table works here because the machine already has tables; on a fresh machine
    // the same call is refused.
    EXPECT_EQ(m.CloseTable().Index(), 2);  // accepted after the first event
    // Table 1 leads from S0 to S2 and table 0 from S0 to S1, so the final state shows which table
    // was searched.
    m.DoEvent(Move(), FsmTable(1));
    EXPECT_EQ(m.GetState(), S2);
}

TEST(FsmBuild, AnyStateAndAnExactStateForOneEventAreDifferentBegins) {
    Testing::AssertionCatcher catcher;
    Machine m(S0);
    // The begins are three separate keys: any state, state 0 and state 1. An empty optional means
    // that none of the three calls was refused.
    EXPECT_EQ(catcher.Catch([&] {
                  m.Add<Move>(FsmSpecState::_AnyState_, S1, c_nothing);
                  m.Add<Move>(S0, S2, c_nothing);
                  m.Add<Move>(Sel(std::vector<St>{S1}), S2, c_nothing);  // a list of one is state 1
              }),
              std::nullopt);
}

TEST(FsmSelector, TextsAndSwitchRules) {
    EXPECT_EQ(FsmSpecState::FsmEnumToString(FsmSpecState::_AnyState_), "_AnyState_");
    EXPECT_EQ(FsmSpecState::FsmEnumToString(FsmSpecState::_DynamicState_), "_DynamicState_");
    EXPECT_EQ(FsmSpecState::FsmEnumToString(FsmSpecState::_SameState_), "_SameState_");
    EXPECT_EQ(Sel(S3).ToString({}), "3");
    // The text function applies to ordinary states only; a special state keeps its own name even
    // when a function is given, as the next check shows.
    EXPECT_EQ(Sel(S3).ToString([](St) { return std::string("three"); }), "three");
    EXPECT_EQ(Sel(FsmSpecState::_SameState_).ToString([](St) { return std::string("x"); }), "_SameState_");

    // CanSwitchTo tells whether a handler may set that state itself. A dynamic end allows any
    // state and a list allows its members. A same-state end allows none, and neither does a single
    // end state, not even its own value, since the machine sets that one after the handler.
    EXPECT_TRUE(Sel(FsmSpecState::_DynamicState_).CanSwitchTo(S4));
    EXPECT_FALSE(Sel(FsmSpecState::_SameState_).CanSwitchTo(S0));
    EXPECT_FALSE(Sel(S2).CanSwitchTo(S2));
    EXPECT_FALSE(Sel(std::vector<St>{S2}).CanSwitchTo(S2));
    EXPECT_TRUE(Sel(std::vector<St>{S0, S2}).CanSwitchTo(S2));
    EXPECT_FALSE(Sel(std::vector<St>{S0, S2}).CanSwitchTo(S1));

    // A list of one equals the plain state, while longer lists compare in order: {S0, S1} differs
    // from {S1, S0}.
    EXPECT_TRUE(Sel(S1) == Sel(std::vector<St>{S1}));
    EXPECT_FALSE(Sel(std::vector<St>{S0, S1}) == Sel(std::vector<St>{S1, S0}));
    EXPECT_FALSE(Sel(std::vector<St>{S0, S1}) == Sel(std::vector<St>{S0}));
    EXPECT_FALSE(Sel(FsmSpecState::_AnyState_) == Sel(S0));  // S0 has the same number
}

// ---- Direction selection ------------------------------------------------------------

TEST(FsmCompare, ScoresExactStateAndExactEventHighest) {
    // The begin and event arguments choose the kind of direction; of ev only the type is used. The
    // vector owns the result, and the returned pointer stays valid as the vector grows because
    // only the unique_ptr moves.
    auto make = [](std::vector<std::unique_ptr<Machine::IDir>>& out, auto begin, auto ev) {
        using Ev = decltype(ev);
        out.push_back(std::make_unique<Machine::Dir<Ev, decltype(c_nothing)>>(Sel(begin), Sel(S1), c_nothing));
        return out.back().get();
    };
    std::vector<std::unique_ptr<Machine::IDir>> dirs;
    const std::type_index move = typeid(Move);
    // A direction declared for the base class Event stands for any event, so the first two score
    // by state alone.
    EXPECT_EQ(Machine::Compare(S0, move, *make(dirs, FsmSpecState::_AnyState_, Event())), Machine::AnyStateAnyEvent);
    EXPECT_EQ(Machine::Compare(S0, move, *make(dirs, S0, Event())), Machine::ExactStateAnyEvent);
    EXPECT_EQ(Machine::Compare(S0, move, *make(dirs, FsmSpecState::_AnyState_, Move())), Machine::AnyStateExactEvent);
    EXPECT_EQ(Machine::Compare(S0, move, *make(dirs, S0, Move())), Machine::ExactStateExactEvent);
    // One mismatch is enough for NoMatch: first the state, then the event, then the state again
    // with an any-event direction.
    EXPECT_EQ(Machine::Compare(S1, move, *make(dirs, S0, Move())), Machine::NoMatch);
    EXPECT_EQ(Machine::Compare(S0, move, *make(dirs, S0, Stop())), Machine::NoMatch);
    EXPECT_EQ(Machine::Compare(S1, move, *make(dirs, S0, Event())), Machine::NoMatch);
}

struct SelectionCase {
    const char* name;
    bool extMode;
    const char* expected;

    friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

class FsmSelection : public testing::TestWithParam<SelectionCase> {};

// [Move from any] is added before [Move from S0]; the machine is in S0.
TEST_P(FsmSelection, NormalModeTakesTheBestExtendedModeTheFirst) {
    std::string ran;
    Machine m(S0, GetParam().extMode);
    m.Add<Move>(FsmSpecState::_AnyState_, S1, [&](const Move&) { ran = "any"; });
    m.Add<Move>(S0, S2, [&](const Move&) { ran = "exact"; });
    m.DoEvent(Move(), FsmTable(0));
    EXPECT_EQ(ran, GetParam().expected);
    // The end state must belong to the handler that ran, so a handler and an end state taken from
    // different directions would show here.
    EXPECT_EQ(m.GetState(), ran == "any" ? S1 : S2);
}

INSTANTIATE_TEST_SUITE_P(Modes, FsmSelection,
                         testing::Values(SelectionCase{"Normal", false, "exact"},
                                         SelectionCase{"Extended", true, "any"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One direction of every score for Move in S0 (plus one for Stop), in rising score order.
class FsmRanking : public testing::Test {
protected:
    FsmRanking() {
        Add(FsmSpecState::_AnyState_, Event());  // 1
        Add(S0, Event());                        // 2
        Add(FsmSpecState::_AnyState_, Move());   // 3
        Add(S0, Move());                         // 4
        Add(S0, Stop());                         // 4 for Stop
    }

    // The index follows the order of the Add calls in the constructor: 3 is Move from S0, for
    // example.
    const Machine::IDir* Dir(std::size_t i) const { return m_own[i].get(); }

    Machine::Table m_table{false};  // a view on the directions owned below

private:
    // The unnamed second argument only supplies the event type for the template.
    template <class TBegin, class Ev>
    void Add(TBegin begin, Ev) {
        // m_own holds the object and the table gets a plain pointer. Growth of the vector moves
        // only the unique_ptr, so the pointers in the table and those from Dir stay equal.
        m_own.push_back(std::make_unique<Machine::Dir<Ev, decltype(c_nothing)>>(Sel(begin), Sel(S1), c_nothing));
        m_table.Add(m_own.back().get());
    }

    std::vector<std::unique_ptr<Machine::IDir>> m_own;
};

// For Move in S0 the directions 0 to 3 all match and 3 has the top score. In S2 those that begin
// in S0 drop out, which leaves 0 and 2 for Move and only 0 for Die.
TEST_F(FsmRanking, BestPrefersTheEventClassOverTheState) {
    const Machine inS0(S0, false);
    const Machine inS2(S2, false);
    EXPECT_EQ(inS0.FindBestDir(m_table, typeid(Move)), Dir(3));
    EXPECT_EQ(inS0.FindBestDir(m_table, typeid(Stop)), Dir(4));
    EXPECT_EQ(inS0.FindBestDir(m_table, typeid(Die)), Dir(1));  // exact state, any event
    EXPECT_EQ(inS2.FindBestDir(m_table, typeid(Move)), Dir(2));  // any state, exact event
    EXPECT_EQ(inS2.FindBestDir(m_table, typeid(Die)), Dir(0));
}

// Uses the same table as the test above: for Move in S0 the search stops at 0, although 3 would
// score higher. Both searches return null for an empty table.
TEST_F(FsmRanking, FirstTakesTheEarliestMatch) {
    const Machine inS0(S0, true);
    EXPECT_EQ(inS0.FindFirstDir(m_table, typeid(Move)), Dir(0));
    EXPECT_EQ(inS0.FindFirstDir(Machine::Table(false), typeid(Move)), nullptr);
    EXPECT_EQ(inS0.FindBestDir(Machine::Table(false), typeid(Move)), nullptr);
}

TEST(FsmSelectionRules, AmongEqualScoresTheEarliestWins) {
    // Only a duplicate (kept in the table after its report) can tie.
    Testing::AssertionCatcher catcher;
    std::string ran;
    Machine m(S0);
    m.Add<Move>(S0, S1, [&](const Move&) { ran = "first"; });
    EXPECT_EQ(catcher.Catch([&] { m.Add<Move>(S0, S2, [&](const Move&) { ran = "second"; }); }),
              L"Dublicate [ev, state] as [FsmUnit::Move, 0]");
    // Both directions score as exact state and exact event. A search that replaced its choice on
    // an equal score would run the second handler.
    m.DoEvent(Move(), FsmTable(0));
    EXPECT_EQ(ran, "first");
}

// Hit derives from Attack, yet the Attack direction is not taken, even in extended mode. Matching
// compares classes and does not follow inheritance; only Event itself serves as a wildcard.
TEST(FsmSelectionRules, AnEventMatchesOnlyItsOwnClass) {
    Recorder rec;
    Machine m = rec.Make(S0, true);
    m.Add<Attack>(S0, S1, c_nothing);
    m.DoEvent(Hit(), FsmTable(0));
    EXPECT_EQ(rec.noTransitions, 1);
    EXPECT_EQ(m.GetState(), S0);
}

// ---- The event loop ------------------------------------------------------------------

struct LoopRefusal {
    // Names the case in the test list and in failure output.
    const char* name;
    // Builds and drives a machine until the refusal.
    std::function<void()> step;
    const wchar_t* text;

    friend void PrintTo(const LoopRefusal& c, std::ostream* os) { *os << c.name; }
};

// As with the build cases, each step owns its machine. Handlers refer to that machine by
// reference, which holds because it stays in place until the step has ended.
std::vector<LoopRefusal> LoopRefusals() {
    return {
        {"Recursive",
         [] {
             Machine m(S0);
             // Stop has no direction in this table, yet the nested call is reported as recursion
             // and not passed over as an event without a transition.
             m.Add<Move>(S0, S1, [&m](const Move&) { m.DoEvent(Stop(), FsmTable(0)); });
             m.DoEvent(Move(), FsmTable(0));
         },
         L"FSM recursive!"},
        {"RecursiveFromStateChangeInsideAHandler",
         [] {
             // Declared empty first because the change callback needs something to call before the
             // machine exists; it is filled once m can be captured.
             std::function<void()> reenter;
             Machine m(S0, false, {}, [&](St, St) { reenter(); });
             reenter = [&m] { m.DoEvent(Stop(), FsmTable(0)); };
             // S1 is in the end list, so SetState is allowed and reports the change at once. The
             // callback then sends Stop while the Move handler is still on the stack, which counts
             // as recursion.
             m.Add<Move>(S0, Sel(std::vector<St>{S0, S1}), [&m](const Move&) { m.SetState(S1); });
             m.DoEvent(Move(), FsmTable(0));
         },
         L"FSM recursive!"},
        {"NoTable", [] { Machine(S0).DoEvent(Move(), FsmTable(0)); }, L"m_tables.Size() > 0"},
        {"BaseEvent",
         [] {
             // Extended mode accepts a direction for the base class, but an object of the base
             // class itself is not a valid event.
             Machine m(S0, true);
             m.Add<Event>(S0, S1, c_nothing);
             m.DoEvent(Event(), FsmTable(0));
         },
         L"evType != typeid(TEvent).name()"},
        {"DefaultTable",
         [] {
             Machine m(S0);
             m.Add<Move>(S0, S1, c_nothing);
             m.DoEvent(Move(), FsmTable());
         },
         L"m_index >= 0"},
        {"TableBeyondTheList",
         [] {
             Machine m(S0);
             m.Add<Move>(S0, S1, c_nothing);
             m.DoEvent(Move(), FsmTable(1));
         },
         L"index < m_list.size()"},
        {"EmptyTable",
         [] {
             // After CloseTable, index 1 refers to the new open table, so this case reaches the
             // check for emptiness where the one before fails on the range.
             Machine m(S0);
             m.Add<Move>(S0, S1, c_nothing);
             m.CloseTable();
             m.DoEvent(Move(), FsmTable(1));
         },
         L"!t.IsEmpty()"},
        {"SetStateUnderOneEndState",
         [] {
             Machine m(S0);
             m.Add<Move>(S0, S1, [&m](const Move&) { m.SetState(S0); });  // even the current state
             m.DoEvent(Move(), FsmTable(0));
         },
         L"m_callEndState->CanSwitchTo(newState)"},
        {"SetStateUnderSameState",
         [] {
             Machine m(S0);
             m.Add<Move>(S0, FsmSpecState::_SameState_, [&m](const Move&) { m.SetState(S0); });
             m.DoEvent(Move(), FsmTable(0));
         },
         L"m_callEndState->CanSwitchTo(newState)"},
        {"SetStateOutsideTheEndList",
         [] {
             // S1 is the current state and a list member; S3 is in neither role, so setting it is
             // refused inside the handler.
             Machine m(S1);
             m.Add<Move>(S1, Sel(std::vector<St>{S0, S1, S2}), [&m](const Move&) { m.SetState(S3); });
             m.DoEvent(Move(), FsmTable(0));
         },
         L"m_callEndState->CanSwitchTo(newState)"},
        {"LeftOutsideTheEndList",
         [] {
             // The handler leaves the state alone, so the machine is still in S4, outside the
             // list. A list end makes the handler responsible for finishing in one of its states,
             // and that is checked after it returns.
             Machine m(S4);
             m.Add<Move>(S4, Sel(std::vector<St>{S0, S1, S2}), c_nothing);
             m.DoEvent(Move(), FsmTable(0));
         },
         L"e.StateIn( GetState() )"},
    };
}

class FsmLoopRefusal : public testing::TestWithParam<LoopRefusal> {};

TEST_P(FsmLoopRefusal, FailsWithItsText) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch(GetParam().step), std::wstring(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Texts, FsmLoopRefusal, testing::ValuesIn(LoopRefusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// Move has a direction, but from S1; Stop has none at all. Both are passed over without an
// assertion, whether or not a no-transition function was given.
TEST(FsmLoop, AnEventWithoutADirectionChangesNothing) {
    Machine m(S0);
    m.Add<Move>(S1, S2, [](const Move&) { FAIL(); });
    m.DoEvent(Move(), FsmTable(0));
    m.DoEvent(Stop(), FsmTable(0));
    EXPECT_EQ(m.GetState(), S0);

    Recorder rec;
    Machine observed = rec.Make(S0, false);
    observed.Add<Move>(S1, S2, c_nothing);
    observed.DoEvent(Move(), FsmTable(0));
    EXPECT_EQ(rec.noTransitions, 1);
    EXPECT_TRUE(rec.changes.empty());
}

// Each handler still sees the old state, S0 and then S1, because a single end state is set only
// after the handler returns. The second event goes from S1 to S1, so one change is reported for
// two events.
TEST(FsmLoop, OneEndStateIsSetAfterTheHandlerAndASelfTransitionIsNotReported) {
    Recorder rec;
    Machine m = rec.Make(S0, false);
    std::vector<St> seenInHandler;
    m.Add<Move>(S0, S1, [&](const Move&) { seenInHandler.push_back(m.GetState()); });
    m.Add<Move>(S1, S1, [&](const Move&) { seenInHandler.push_back(m.GetState()); });
    m.DoEvent(Move(), FsmTable(0));
    m.DoEvent(Move(), FsmTable(0));
    EXPECT_EQ(seenInHandler, (std::vector<St>{S0, S1}));
    EXPECT_EQ(rec.changes, (std::vector<std::pair<St, St>>{{S0, S1}}));
}

// Three SetState calls give two reports, S0 to S3 and S3 to S1; repeating S3 is allowed but is not
// a change. GetState follows each call immediately, with no wait for the handler to end.
TEST(FsmLoop, ADynamicHandlerMaySetAnyStateAndEachRealChangeIsReported) {
    Recorder rec;
    Machine m = rec.Make(S0, false);
    m.Add<Move>(S0, FsmSpecState::_DynamicState_, [&](const Move&) {
        m.SetState(S3);
        m.SetState(S3);
        m.SetState(S1);
    });
    m.Add<Stop>(S1, FsmSpecState::_DynamicState_, c_nothing);  // may leave the state
    m.DoEvent(Move(), FsmTable(0));
    m.DoEvent(Stop(), FsmTable(0));
    EXPECT_EQ(m.GetState(), S1);
    EXPECT_EQ(rec.changes, (std::vector<std::pair<St, St>>{{S0, S3}, {S3, S1}}));
}

TEST(FsmLoop, AnEndListAllowsItsStatesAndAnUnchangedStateInIt) {
    Recorder rec;
    Machine m = rec.Make(S1, false);
    const Sel list(std::vector<St>{S0, S1, S2});
    m.Add<Move>(S1, list, [&](const Move&) { m.SetState(S2); });
    // This handler sets no state, which is fine here because S1, where the machine already is,
    // belongs to the list.
    m.Add<Stop>(S1, list, c_nothing);
    m.DoEvent(Stop(), FsmTable(0));
    EXPECT_EQ(m.GetState(), S1);
    m.DoEvent(Move(), FsmTable(0));
    EXPECT_EQ(m.GetState(), S2);
    EXPECT_EQ(rec.changes, (std::vector<std::pair<St, St>>{{S1, S2}}));
}

TEST(FsmLoop, TheMachineStaysUsableAfterAHandlerThrew) {
    Testing::AssertionCatcher catcher;
    Machine m(S0);
    int runs = 0;
    m.Add<Move>(S0, FsmSpecState::_SameState_, [&](const Move&) {
        // Counted before SetState is refused, so this handler adds one to runs although it does
        // not complete.
        ++runs;
        m.SetState(S1);
    });
    m.Add<Stop>(S0, FsmSpecState::_DynamicState_, [&](const Stop&) {
        m.SetState(S2);
        throw std::runtime_error("handler");
    });
    m.Add<Die>(S2, S3, [&](const Die&) { ++runs; });
    EXPECT_EQ(catcher.Catch([&] { m.DoEvent(Move(), FsmTable(0)); }), L"m_callEndState->CanSwitchTo(newState)");
    EXPECT_EQ(m.GetState(), S0);
    EXPECT_THROW(m.DoEvent(Stop(), FsmTable(0)), std::runtime_error);
    EXPECT_EQ(m.GetState(), S2);  // as the handler left it
    // Would be refused as recursive if the two aborted handlers had left the machine marked as
    // busy. runs becomes 2: one from Move and one from Die.
    m.DoEvent(Die(), FsmTable(0));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(m.GetState(), S3);
}

// Events sent from the callbacks are accepted here because no handler is running at that moment.
// One Stop in S0 sets off the chain: no direction, so Move; Move ends in S1, so Stop again; that
// ends in S2, where nothing more is sent.
TEST(FsmLoop, CallbacksOutsideHandlersMayFeedTheMachine) {
    // Both functions need the machine, and the machine needs them, so they start empty and are
    // filled after it has been built. They must be set before the first event.
    std::function<void(const Event&)> onNoTransition;
    std::function<void(St, St)> onChange;
    Machine m(
        S0, false, [&](const Event& ev) { onNoTransition(ev); }, [&](St prev, St next) { onChange(prev, next); });
    std::vector<std::string> journal;
    m.Add<Move>(S0, S1, [&](const Move&) { journal.push_back("move"); });
    m.Add<Stop>(S1, S2, [&](const Stop&) { journal.push_back("stop"); });
    // A Stop in S0 has no direction: the no-transition function sends Move, processed at once.
    onNoTransition = [&](const Event&) { m.DoEvent(Move(), FsmTable(0)); };
    // The change to S1 (set after the Move handler) sends Stop, nested.
    onChange = [&](St, St next) {
        journal.push_back("changed to " + std::to_string(static_cast<int>(next)));
        // The condition ends the chain: the change to S2 sends nothing.
        if (next == S1) m.DoEvent(Stop(), FsmTable(0));
    };
    m.DoEvent(Stop(), FsmTable(0));
    EXPECT_EQ(journal, (std::vector<std::string>{"move", "changed to 1", "stop", "changed to 2"}));
    EXPECT_EQ(m.GetState(), S2);
}

// An exception from either callback reaches the caller of DoEvent, and the second event shows that
// the first exception did not leave the machine blocked.
TEST(FsmLoop, ExceptionsFromTheCallbacksLeaveTheirDocumentedState) {
    Machine m(
        S0, false, [](const Event&) { throw std::runtime_error("no transition"); },
        [](St, St) { throw std::runtime_error("changed"); });
    m.Add<Move>(S0, S1, c_nothing);
    EXPECT_THROW(m.DoEvent(Stop(), FsmTable(0)), std::runtime_error);
    EXPECT_EQ(m.GetState(), S0);
    EXPECT_THROW(m.DoEvent(Move(), FsmTable(0)), std::runtime_error);
    EXPECT_EQ(m.GetState(), S1);  // stored before the callback ran
}

TEST(FsmLoop, TablesShareOneState) {
    Machine m(S0);
    m.Add<Move>(S0, S1, c_nothing);
    const FsmTable first = m.CloseTable();
    m.Add<Move>(S1, S2, c_nothing);
    const FsmTable second = m.CloseTable();
    // The second table knows Move only from S1. The event finds nothing there in S0, and only
    // after the first table has moved the machine to S1 does the same call succeed.
    m.DoEvent(Move(), second);  // no direction from S0 in the second table
    EXPECT_EQ(m.GetState(), S0);
    m.DoEvent(Move(), first);
    m.DoEvent(Move(), second);
    EXPECT_EQ(m.GetState(), S2);
}

TEST(FsmLoop, DestroyingTheMachineReleasesItsHandlers) {
    auto token = std::make_shared<int>(0);
    {
        Machine m(S0);
        m.Add<Move>(S0, S1, [token](const Move&) {});
        m.CloseTable();
        m.Add<Stop>(S0, S1, [token](const Stop&) {});
        // The local token plus one copy in each stored handler, one in the closed table and one in
        // the open table.
        EXPECT_EQ(token.use_count(), 3);
    }
    // Back to the local token alone, so the handlers of both tables were destroyed with the
    // machine.
    EXPECT_EQ(token.use_count(), 1);
}

// No AssertionCatcher is active in the child process, so the report ends it with the fatal exit
// code. The brackets are escaped because the expected text is a regular expression.
TEST(FsmDeathTest, ADuplicateWithoutAHookStopsTheProcess) {
    EXPECT_EXIT(
        {
            Machine m(S0);
            m.Add<Die>(S1, S2, c_nothing);
            m.Add<Die>(S1, S2, c_nothing);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "Dublicate \\[ev, state\\] as \\[FsmUnit::Die, 1\\]");
}

}  // namespace

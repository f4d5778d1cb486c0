#pragma once

// A table-driven finite-state machine. The owner declares its transitions ("directions":
// event class, begin selector, end selector, handler) once, grouped into tables, and then
// feeds events one at a time, each against a table of its choice. All tables share one
// current state. A machine has no lock: it belongs to its owner's thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ESS/Assert.h"
#include "Platform/TypeName.h"
#include "Utils/ComparableT.h"
#include "Utils/FsmSpecState.h"
#include "Utils/IBasicInterface.h"
#include "Utils/ManagedList.h"
#include "Utils/UtilsAlgorithm.h"

namespace Utils {

// TEvent: a polymorphic event base class; an event is matched by its exact dynamic class.
// TState: an enumeration of the states.
template <class TEvent, class TState>
class Fsm {
    static_assert(std::is_polymorphic_v<TEvent>, "events are told apart by their dynamic class");
    static_assert(std::is_enum_v<TState>, "states are an enumeration");

public:
    using OnStateChanged = std::function<void(TState prev, TState next)>;
    using OnNoTransition = std::function<void(const TEvent&)>;
    using StateToText = std::function<std::string(TState)>;

    // A state selector: a special state, or a list of ordinary states.
    class State {
    public:
        State(FsmSpecState::Enum val) : m_isSpec(true), m_specState(val) { ESS_ASSERT(FsmSpecState::VerifyFsmEnum(val)); }

        State(TState s) : m_fsmStates{s} {}

        State(std::vector<TState> v) {
            ESS_ASSERT(v.size() > 0);
            ESS_ASSERT(AllItemsUnique(v));
            m_fsmStates = std::move(v);
        }

        bool IsSpec() const { return m_isSpec; }

        FsmSpecState::Enum SpecState() const {
            ESS_ASSERT(m_isSpec);
            return m_specState;
        }

        bool FsmStateSingle() const { return m_fsmStates.size() == 1; }

        TState FsmState() const {
            ESS_ASSERT(FsmStateSingle());
            return m_fsmStates.front();
        }

        bool StateIn(TState s) const {
            ESS_ASSERT(m_fsmStates.size() > 0);
            return Contains(s);
        }

        // Whether a handler running under this end selector may set the state s itself.
        // A single state and _SameState_ never allow it: the engine sets those.
        bool CanSwitchTo(TState s) const {
            if (m_isSpec) return m_specState == FsmSpecState::_DynamicState_;
            return m_fsmStates.size() != 1 && Contains(s);
        }

        bool operator==(const State& other) const {
            if (m_isSpec != other.m_isSpec) return false;
            if (m_isSpec) return m_specState == other.m_specState;
            return CompareContToInt(m_fsmStates, other.m_fsmStates) == 0;
        }

        // The special state's name; otherwise the single state through stateToText, or
        // its number when that is empty.
        std::string ToString(const StateToText& stateToText) const {
            if (m_isSpec) return FsmSpecState::FsmEnumToString(m_specState);
            const TState s = FsmState();
            if (stateToText) return stateToText(s);
            return std::to_string(static_cast<long long>(s));
        }

    private:
        bool Contains(TState s) const {
            for (TState item : m_fsmStates) {
                if (item == s) return true;
            }
            return false;
        }

        bool m_isSpec = false;
        FsmSpecState::Enum m_specState = FsmSpecState::_AnyState_;
        std::vector<TState> m_fsmStates;
    };

    class IDir : public IBasicInterface {
    public:
        virtual const State& Begin() const = 0;
        virtual const State& End() const = 0;
        virtual std::type_index EvType() const = 0;
        // Declared for TEvent itself: accepts every event.
        virtual bool IsAnyEvent() const = 0;
        virtual void Call(const TEvent& ev) = 0;
    };

    template <class TEv, class THandler>
    class Dir final : public IDir {
    public:
        Dir(const State& begin, const State& end, const THandler& handler)
            : m_evType(typeid(TEv)), m_begin(begin), m_end(end), m_handler(handler) {
            if (begin.IsSpec()) {
                ESS_ASSERT(begin.SpecState() == FsmSpecState::_AnyState_);
            } else {
                ESS_ASSERT(begin.FsmStateSingle());
            }
            if (end.IsSpec()) ESS_ASSERT(end.SpecState() != FsmSpecState::_AnyState_);
        }

        const State& Begin() const override { return m_begin; }
        const State& End() const override { return m_end; }
        std::type_index EvType() const override { return m_evType; }
        bool IsAnyEvent() const override { return std::is_same_v<TEv, TEvent>; }

        // Reached only for an event whose dynamic class is TEv (or for an any-event direction).
        void Call(const TEvent& ev) override { m_handler(static_cast<const TEv&>(ev)); }

    private:
        const std::type_index m_evType;
        const State m_begin;
        const State m_end;
        THandler m_handler;
    };

    using Table = ManagedList<IDir>;

    enum CmpResult {
        NoMatch = 0,
        AnyStateAnyEvent = 1,
        ExactStateAnyEvent = 2,
        AnyStateExactEvent = 3,
        ExactStateExactEvent = 4,
    };

    // Extended mode allows directions for TEvent itself (every event) and selects the
    // first matching direction instead of the best one.
    explicit Fsm(TState initial, bool extMode = false, OnNoTransition onNoTransition = {},
                 OnStateChanged onStateChanged = {}, StateToText stateToText = {})
        : m_state(initial),
          m_extMode(extMode),
          m_onStateChanged(std::move(onStateChanged)),
          m_onNoTransition(std::move(onNoTransition)),
          m_stateToText(std::move(stateToText)) {}

    Fsm(const Fsm&) = delete;
    Fsm& operator=(const Fsm&) = delete;

    TState GetState() const { return m_state; }

    // Adds a direction for the event class TEv to the last table. begin and end are each a
    // TState, a FsmSpecState::Enum or a State (for a list of states).
    template <class TEv, class TBegin, class TEnd, class THandler>
    void Add(const TBegin& begin, const TEnd& end, const THandler& handler) {
        static_assert(std::is_base_of_v<TEvent, TEv>, "a direction's event derives from the machine's event base");
        ESS_ASSERT(!m_closed);
        if (m_tables.IsEmpty()) m_tables.Add(new Table());
        if constexpr (std::is_same_v<TEv, TEvent>) ESS_ASSERT(m_extMode);

        auto dir = std::make_unique<Dir<TEv, THandler>>(State(begin), State(end), handler);
        Table& last = *m_tables[m_tables.Size() - 1];
        const bool duplicate = FindSameDir(last, *dir) != nullptr;
        const State dirBegin = dir->Begin();
        last.Add(dir.release());
        if (duplicate) {
            const std::string text = "Dublicate [ev, state] as [" + Platform::TypeNameOf<TEv>() + ", " +
                                     dirBegin.ToString(m_stateToText) + "]";
            ESS_HALT(text);
        }
    }

    // Seals the last table and opens the next; the handle of the sealed table.
    FsmTable CloseTable() {
        ESS_ASSERT(m_tables.Size() > 0);
        m_tables.Add(new Table());
        return FsmTable(static_cast<int>(m_tables.Size()) - 2);
    }

    // How well the direction d fits the current state and the event's class.
    static CmpResult Compare(TState state, std::type_index evType, const IDir& d) {
        bool exactState = false;
        if (d.Begin().IsSpec()) {
            ESS_ASSERT(d.Begin().SpecState() == FsmSpecState::_AnyState_);
        } else {
            if (d.Begin().FsmState() != state) return NoMatch;
            exactState = true;
        }
        bool exactEvent = false;
        if (!d.IsAnyEvent()) {
            if (d.EvType() != evType) return NoMatch;
            exactEvent = true;
        }
        if (exactEvent) return exactState ? ExactStateExactEvent : AnyStateExactEvent;
        return exactState ? ExactStateAnyEvent : AnyStateAnyEvent;
    }

    // Normal mode: the highest score wins, the earliest among equals.
    IDir* FindBestDir(const Table& t, std::type_index evType) const {
        IDir* best = nullptr;
        CmpResult bestScore = NoMatch;
        for (std::size_t i = 0; i < t.Size(); ++i) {
            IDir* d = t[i];
            const CmpResult score = Compare(m_state, evType, *d);
            if (score > bestScore) {
                best = d;
                bestScore = score;
                if (score == ExactStateExactEvent) break;
            }
        }
        return best;
    }

    // Extended mode: the first direction that matches at all.
    IDir* FindFirstDir(const Table& t, std::type_index evType) const {
        for (std::size_t i = 0; i < t.Size(); ++i) {
            IDir* d = t[i];
            if (Compare(m_state, evType, *d) != NoMatch) return d;
        }
        return nullptr;
    }

    // Processes one event against one table. Refused while a handler of this machine runs.
    void DoEvent(const TEvent& ev, const FsmTable& table) {
        if (m_callEndState != nullptr) ESS_HALT("FSM recursive!");
        if (!m_closed) {
            ESS_ASSERT(m_tables.Size() > 0);
            m_closed = true;
        }
        const std::type_index evType(typeid(ev));
        // The base class is never an event of its own (the text names the check's intent).
        if (evType == std::type_index(typeid(TEvent))) {
            ESS_HALT("evType != typeid(TEvent).name()");
        }
        const Table& t = *m_tables[static_cast<std::size_t>(table.Index())];
        ESS_ASSERT(!t.IsEmpty());

        IDir* d = m_extMode ? FindFirstDir(t, evType) : FindBestDir(t, evType);
        if (d == nullptr) {
            if (m_onNoTransition) m_onNoTransition(ev);
            return;
        }

        const TState prevState = m_state;
        {
            // The running direction's end selector marks "inside a handler"; the marker goes
            // however the handler ends, so the machine stays usable after an exception.
            m_callEndState = &d->End();
            struct ClearMarker {
                const State*& marker;
                ~ClearMarker() { marker = nullptr; }
            } clearMarker{m_callEndState};
            d->Call(ev);
        }

        const State& e = d->End();
        if (!e.IsSpec()) {
            if (e.FsmStateSingle()) {
                ESS_ASSERT(GetState() == prevState);
                SetState(e.FsmState());
            } else {
                ESS_ASSERT(e.StateIn( GetState() ));
            }
        } else if (e.SpecState() == FsmSpecState::_SameState_) {
            ESS_ASSERT(GetState() == prevState);
        }
    }

    void DoEvent(const TEvent& ev) { DoEvent(ev, FsmTable(0)); }

    // From inside a handler only where its end selector allows the switch. Reports real
    // changes, after storing the new state.
    void SetState(TState newState) {
        if (m_callEndState != nullptr) ESS_ASSERT(m_callEndState->CanSwitchTo(newState));
        if (newState == m_state) return;
        const TState prev = m_state;
        m_state = newState;
        if (m_onStateChanged) m_onStateChanged(prev, newState);
    }

private:
    // The first direction of t for the same event class and an equal begin selector.
    static const IDir* FindSameDir(const Table& t, const IDir& dir) {
        for (std::size_t i = 0; i < t.Size(); ++i) {
            const IDir* d = t[i];
            if (d->EvType() == dir.EvType() && d->Begin() == dir.Begin()) return d;
        }
        return nullptr;
    }

    TState m_state;
    const bool m_extMode;
    bool m_closed = false;
    OnStateChanged m_onStateChanged;
    OnNoTransition m_onNoTransition;
    ManagedList<Table> m_tables;
    // The end selector of the direction whose handler runs (owned by that direction,
    // which lives as long as the machine); null outside handlers.
    const State* m_callEndState = nullptr;
    StateToText m_stateToText;
};

}  // namespace Utils

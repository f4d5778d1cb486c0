#pragma once

// The non-template parts of the state machine engine (Utils/Fsm.h): the special states
// and the table handle.

#include <string>

namespace Utils {

struct FsmSpecState {
    enum Enum {
        _AnyState_ = 0,      // begin only: the direction applies in every state
        _DynamicState_ = 1,  // end only: the handler sets the next state itself
        _SameState_ = 2,     // end only: the state must not change
    };

    static bool VerifyFsmEnum(Enum val) { return static_cast<unsigned>(val) < 3u; }

    // The special state's name; any other value fails an assertion whose text is the
    // value in decimal.
    static std::string FsmEnumToString(Enum val);
};

// Names one transition table of a machine: FsmTable(0) is the first table, the others
// come from Fsm::CloseTable. A default handle names none.
class FsmTable {
public:
    FsmTable() = default;
    explicit FsmTable(int index) : m_index(index) {}

    int Index() const;

private:
    int m_index = -1;
};

}  // namespace Utils

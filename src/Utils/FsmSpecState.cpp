/*
 * Turns special states into text and guards table handles for the engine.
 */
#include "Utils/FsmSpecState.h"

#include "ESS/Assert.h"

namespace Utils {

std::string FsmSpecState::FsmEnumToString(Enum val) {
    switch (val) {
        case _AnyState_: return "_AnyState_";
        case _DynamicState_: return "_DynamicState_";
        case _SameState_: return "_SameState_";
    }
    ESS_HALT(std::to_string(static_cast<int>(val)));
}

int FsmTable::Index() const {
    // Stops a default handle's -1 before Fsm::DoEvent casts it to unsigned.
    ESS_ASSERT(m_index >= 0);
    return m_index;
}

}  // namespace Utils

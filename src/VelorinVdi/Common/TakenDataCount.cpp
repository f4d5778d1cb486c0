/*
 * Finishing a record either advances the leading count or parks its number until the gap before it
 * closes.
 */
#include "VelorinVdi/Common/TakenDataCount.h"

namespace VelorinVdi::Common {

void TakenDataCount::Done(std::uint64_t number) {
    if (number <= m_doneUpTo || number > m_received) return;
    if (number != m_doneUpTo + 1) {
        m_doneAhead.insert(number);
        return;
    }
    m_doneUpTo = number;
    // With 2 and 3 parked, finishing 1 moves the count to 3.
    while (!m_doneAhead.empty() && *m_doneAhead.begin() == m_doneUpTo + 1) {
        m_doneAhead.erase(m_doneAhead.begin());
        ++m_doneUpTo;
    }
}

void TakenDataCount::Reset() {
    m_received = 0;
    m_doneUpTo = 0;
    m_doneAhead.clear();
}

}  // namespace VelorinVdi::Common

// Built-in check of the lock guard: it locks once when made and unlocks once when it goes.

#include "ESS/Assert.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/LockGuard.h"

namespace UtilsTests {

namespace LockGuardTest {

// Counts the steps of one lock cycle; any other order is a failed assertion.
class LockImpl {
public:
    ~LockImpl() { ESS_ASSERT(m_counter == 2); }

    void Lock() {
        ESS_ASSERT(m_counter == 0);
        m_counter = 1;
    }

    void Unlock() {
        ESS_ASSERT(m_counter == 1);
        m_counter = 2;
    }

private:
    int m_counter = 0;
};

void Cycle() {
    LockImpl impl;
    {
        Utils::LockGuard guard(impl);
    }
}

}  // namespace LockGuardTest

void LockGuardSuite() {
    LockGuardTest::Cycle();
    LockGuardTest::Cycle();
}

}  // namespace UtilsTests

/*
 * Checks the upper bound first, then accepts a zero total only when nothing was expected.
 */
#include "Tests/PlatformTests/UnguardedTotal.h"

#include "TestFw2/Check.h"

namespace PlatformTests {

void CheckUnguardedTotal(std::uint64_t total, std::uint64_t expected) {
    TUT_ASSERT(total <= expected);
    TUT_ASSERT(total > 0 || expected == 0);
}

}  // namespace PlatformTests

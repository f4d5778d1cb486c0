/*
 * Checks that copies of a Mutexed share one value and one recursive lock, so a write through one
 * copy shows in the other, and that a lock pointer without a body asserts.
 */
#include <gtest/gtest.h>

#include "Support/AssertionCatcher.h"
#include "Utils/Mutexed.h"

namespace {

TEST(Mutexed, CopiesGuardOneValueAndOneThreadMayLockTwice) {
    Utils::Mutexed<int> a(1);
    Utils::Mutexed<int> b = a;
    {
        auto p1 = a.Lock();
        auto p2 = b.Lock();  // recursive mutex: no block
        *p2 = 5;
        EXPECT_EQ(*p1, 5);
    }
    EXPECT_EQ(*a.Lock(), 5);
}

TEST(Mutexed, APointerToNoBodyIsRefused) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { Utils::Mutexed<int>::Ptr p(nullptr); }), L"m_p != 0");
}

}  // namespace

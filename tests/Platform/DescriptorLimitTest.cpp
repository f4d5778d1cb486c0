#include "Platform/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// A server raises its soft limit to the hard one at start; each test runs in a process of
// its own, whose limit it may change.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64) GTEST_SKIP() << "no finite hard limit to test against";
    const rlimit lowered{64, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(Platform::CurrentDescriptorLimits().m_soft, 64u);

    const Platform::DescriptorLimits raised = Platform::RaiseDescriptorLimit();
    EXPECT_EQ(raised.m_soft, before.rlim_max);
    EXPECT_EQ(raised.m_hard, before.rlim_max);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    // Raised already: nothing changes.
    EXPECT_EQ(Platform::RaiseDescriptorLimit().m_soft, before.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace

/*
 * Checks the rule for a total that may lose additions: it may fall short of the expected value but
 * not exceed it, and may be zero only when zero was expected. Verdict turns the exception into its
 * text, so passing and failing rows share one table.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "ESS/Exceptions.h"
#include "Tests/PlatformTests/UnguardedTotal.h"

namespace {

std::wstring Verdict(std::uint64_t total, std::uint64_t expected) {
    try {
        PlatformTests::CheckUnguardedTotal(total, expected);
    } catch (const ESS::TutException& e) {
        return e.Text();
    }
    return L"passed";
}

TEST(UnguardedTotal, MayLoseAdditionsButNeverGainAny) {
    const struct {
        std::uint64_t total;
        std::uint64_t expected;
        const wchar_t* verdict;
    } cases[] = {
        {1000, 1000, L"passed"},
        {1, 1000, L"passed"},
        {0, 0, L"passed"},
        {1001, 1000, L"total <= expected"},
        {0, 1000, L"total > 0 || expected == 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " of " << c.expected);
        EXPECT_EQ(Verdict(c.total, c.expected), c.verdict);
    }
}

}  // namespace

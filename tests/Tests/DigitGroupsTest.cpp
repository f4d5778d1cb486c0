/*
 * Checks that GroupDigits sets an apostrophe before every third digit counted from the right, with
 * none in front of the first digit, up to the largest 64-bit value.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Tests/PlatformTests/DigitGroups.h"

TEST(DigitGroups, GroupsOfThreeFromTheRight) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1'000"},
        {123456, "123'456"},
        {1234567, "1'234'567"},
        {18446744073709551615ULL, "18'446'744'073'709'551'615"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlatformTests::GroupDigits(c.value), c.text) << c.value;
}

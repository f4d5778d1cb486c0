#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VelorinVdi/Common/TakenDataCount.h"

namespace {

using VelorinVdi::Common::TakenDataCount;

// Records received, then finished in the given order: the count is the leading records
// that are all done.
TEST(TakenDataCount, CountsTheLeadingRecordsAllDone) {
    struct Case {
        const char* name;
        std::uint64_t received;
        std::vector<std::uint64_t> done;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"in order", 3, {1, 2, 3}, 3},
        {"one still waits", 3, {1, 3}, 1},
        {"the first comes last", 4, {2, 3, 4, 1}, 4},
        {"twice, or never received", 2, {1, 1, 7, 0}, 1},
        {"nothing done", 2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakenDataCount count;
        for (std::uint64_t i = 1; i <= c.received; ++i) EXPECT_EQ(count.Received(), i);
        for (const std::uint64_t number : c.done) count.Done(number);
        EXPECT_EQ(count.DoneUpTo(), c.count);
    }
}

TEST(TakenDataCount, ANewConnectionCountsAnew) {
    TakenDataCount count;
    count.Received();
    count.Received();
    count.Done(2);
    count.Reset();
    EXPECT_EQ(count.Received(), 1u);
    count.Done(2);  // of the ended connection: not received on this one
    EXPECT_EQ(count.DoneUpTo(), 0u);
    count.Done(1);
    EXPECT_EQ(count.DoneUpTo(), 1u);
}

}  // namespace

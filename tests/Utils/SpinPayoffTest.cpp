// When a thread about to sleep looks for work first: while looks find something, always;
// after a run of misses it sleeps at once for a while, then tries one look again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/SpinPayoff.h"

namespace {

using Utils::SpinPayoff;

// Each sleep in turn: 'h' a look that finds work, 'm' one that finds none; gives, per
// sleep, 'L' when a look was made ('h'/'m' consumed) or '-' when the thread slept at once.
std::string Play(const std::string& outcomes, std::size_t sleeps) {
    SpinPayoff spin;
    std::string seen;
    std::size_t next = 0;
    for (std::size_t i = 0; i < sleeps; ++i) {
        if (!spin.ShouldLook()) {
            seen += '-';
            continue;
        }
        seen += 'L';
        spin.Looked(outcomes.at(next++ % outcomes.size()) == 'h');
    }
    return seen;
}

TEST(SpinPayoff, LooksWhileLooksFindWorkAndRestsAfterARunOfMisses) {
    const std::string rest(SpinPayoff::c_restSleeps, '-');
    struct Case {
        const char* name;
        std::string outcomes;
        std::size_t sleeps;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"every look finds work: always looks", "h", 10, "LLLLLLLLLL"},
        {"misses between finds never rest", "mmmh", 12, "LLLLLLLLLLLL"},
        {"four misses in a row: a rest, then one look", "m", 4 + SpinPayoff::c_restSleeps + 1,
         "LLLL" + rest + "L"},
        {"a miss after the rest rests again", "m", 4 + 2 * (SpinPayoff::c_restSleeps + 1),
         "LLLL" + rest + "L" + rest + "L"},
        {"a find after the rest looks on", "mmmmh", 4 + SpinPayoff::c_restSleeps + 4,
         "LLLL" + rest + "LLLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Play(c.outcomes, c.sleeps), c.expected);
    }
}

}  // namespace

/*
 * Plays scripts of failures against a FailureRun and compares the warnings it writes with the
 * expected lines. A script is a list of Steps; Play sets a fake clock to the time of a step, then
 * adds the failure or ends the run, so no test sleeps. The run is destroyed before the captured
 * lines are collected, which lets a script end without an explicit end step and still show its
 * last count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogTagV2.h"

namespace {

using LogTesting::CapturedRoot;
using ObLogV2::FailureRun;

// One step of a script: a failure of a kind at a time (standing for m_count failures), or
// the end of the run (kind empty).
struct Step {
    // Milliseconds from the start of the script, not from the step before.
    int m_ms;
    std::string m_kind;
    std::string m_text;
    // Left out in most scripts, where a step is one failure.
    std::uint64_t m_count = 1;
};

struct Case {
    std::string m_name;
    std::vector<Step> m_steps;
    std::vector<std::string> m_lines;  // the warnings, destruction included
};

std::vector<std::string> Play(const std::vector<Step>& steps, std::chrono::seconds period = FailureRun::c_period) {
    CapturedRoot captured;
    ObLogV2::Log log(captured.R(), "L", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    // Drops whatever was captured while the log was set up, so the result holds the run's lines
    // alone.
    captured.Clear();
    std::chrono::steady_clock::time_point now{};
    {
        // The clock reads now by reference, so now is declared outside this block and outlives the
        // run, whose destructor may still write.
        FailureRun run(
            log, ObLogV2::TagWarning(), [&] { return now; }, period);
        for (const Step& step : steps) {
            // The time has to be set before Add, which decides by it whether a count line is due.
            now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(step.m_ms);
            if (step.m_kind.empty()) {
                run.End();
            } else {
                run.Add(step.m_kind, step.m_text, step.m_count);
            }
        }
    }
    return captured.Lines("Warning");
}

TEST(FailureRun, WritesOneLinePerRunAndItsCount) {
    // In the long run "bad 4" comes 1000 ms after the first line and writes a count of 3, for
    // failures 2 to 4. "bad 6" comes 1100 ms after that line and writes 2, which leaves nothing
    // for the destructor. Where a failure stands for several, the first line already says 3, so
    // the count that follows is 1 + 5 = 6.
    const std::vector<Case> cases = {
        {"a single failure, no count", {{0, "bad", "bad 1"}, {5, "", ""}}, {"R.L|bad 1"}},
        {"the repeats as one line at the end",
         {{0, "bad", "bad 1"}, {1, "bad", "bad 2"}, {2, "bad", "bad 3"}, {3, "", ""}},
         {"R.L|bad 1", "R.L|bad: 2 more since the last line, the last: bad 3"}},
        {"another kind ends the run",
         {{0, "bad", "bad 1"}, {1, "bad", "bad 2"}, {2, "refused", "refused 1"}},
         {"R.L|bad 1", "R.L|bad: 1 more since the last line, the last: bad 2", "R.L|refused 1"}},
        {"after the end a failure starts a new run",
         {{0, "bad", "bad 1"}, {1, "", ""}, {2, "bad", "bad 2"}},
         {"R.L|bad 1", "R.L|bad 2"}},
        {"a long run writes at most once a second",
         {{0, "bad", "bad 1"},
          {500, "bad", "bad 2"},
          {999, "bad", "bad 3"},
          {1000, "bad", "bad 4"},
          {1500, "bad", "bad 5"},
          {2100, "bad", "bad 6"}},
         {"R.L|bad 1", "R.L|bad: 3 more since the last line, the last: bad 4",
          "R.L|bad: 2 more since the last line, the last: bad 6"}},
        {"the destruction ends the run",
         {{0, "bad", "bad 1"}, {1, "bad", "bad 2"}},
         {"R.L|bad 1", "R.L|bad: 1 more since the last line, the last: bad 2"}},
        {"an end without a run writes nothing", {{0, "", ""}}, {}},
        {"a failure that stands for several counts them all",
         {{0, "refused", "3 refused", 3}, {1, "refused", "1 refused"}, {2, "refused", "5 refused", 5}, {3, "", ""}},
         {"R.L|3 refused", "R.L|refused: 6 more since the last line, the last: 5 refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        EXPECT_EQ(Play(c.m_steps), c.m_lines);
    }
}

// A flood costs a line a second, not a line a failure.
TEST(FailureRun, AFloodWritesAFewLines) {
    std::vector<Step> steps;
    // Four failures share each millisecond, so the 8000 span 0 to 1999 ms and one full second
    // passes within the run.
    for (int i = 0; i < 8000; ++i) steps.push_back({i / 4, "bad", "bad " + std::to_string(i)});
    const std::vector<std::string> lines = Play(steps);
    EXPECT_EQ(lines.size(), 3u);  // the first, one after a second, the end
    // Failure 4000 falls on 1000 ms and writes the count of failures 1 to 4000; 4001 to 7999 are
    // the 3999 left for the end.
    EXPECT_EQ(lines.back(), "R.L|bad: 3999 more since the last line, the last: bad 7999");
}

// A run given a longer period writes its count that much less often.
TEST(FailureRun, AGivenPeriodSpacesTheCountLines) {
    std::vector<Step> steps;
    // Ten failures a second: number 600 falls on 60 s and number 1200 on 120 s.
    for (int i = 0; i < 1500; ++i) steps.push_back({i * 100, "held", "held " + std::to_string(i)});
    // With the default period the same script would write far more lines. The counts must still
    // add up: 1 + 600 + 600 + 299 = 1500.
    const std::vector<std::string> lines = Play(steps, std::chrono::seconds(60));
    // The first, one after 60 s, one after 120 s, the end (149.9 s).
    EXPECT_EQ(lines,
              (std::vector<std::string>{"R.L|held 0", "R.L|held: 600 more since the last line, the last: held 600",
                                        "R.L|held: 600 more since the last line, the last: held 1200",
                                        "R.L|held: 299 more since the last line, the last: held 1499"}));
}

}  // namespace

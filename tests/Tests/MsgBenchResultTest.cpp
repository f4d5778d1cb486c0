/*
 * Checks the result line of a message benchmark and its storage. FormatBenchResult turns a time in
 * milliseconds and a message count into text with a rate, and AppendResultLine adds a line with a
 * time stamp to a file, or throws when the file can't be opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Support/TempDir.h"
#include "Support/ThrownText.h"
#include "Tests/iCoreTests/MsgBenchResult.h"

namespace {

TEST(MsgBenchResult, RateFromTheMeasuredTimeAndUnitsChosenOnTheIntegerQuotient) {
    struct Case {
        int timeMs;
        int msgCount;
        const char* expected;
    };
    const Case cases[] = {
        {1000, 999, "n 999 msg/sec; time 1000, msg 999"},
        {1000, 1000, "n 1.0K msg/sec; time 1000, msg 1.0K"},
        {1000, 999999, "n 1000.0K msg/sec; time 1000, msg 1000.0K"},
        {750, 1234567, "n 1.6M msg/sec; time 750, msg 1.2M"},
        // The rate is truncated, not rounded: 1999 * 1000 / 2000 = 999.5.
        {2000, 1999, "n 999 msg/sec; time 2000, msg 2.0K"},
        {1, 2000000000, "n 2.0T msg/sec; time 1, msg 2.0G"},
    };
    // The unit follows the integer quotient: 999999 / 1000 is 999, so the value stays in K and
    // prints as 1000.0K, not 1.0M. The last row needs 64-bit arithmetic, as 2000000000 * 1000 does
    // not fit in 32 bits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(iCoreTests::FormatBenchResult("n", c.timeMs, c.msgCount), c.expected);
    }
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MsgBenchResult, LinesAreAppendedStampedAfterOneByteOrderMark) {
    Testing::TempDir temp;
    const auto path = temp / "MsgBenchmarks.txt";
    iCoreTests::AppendResultLine(path, "first");
    iCoreTests::AppendResultLine(path, "second");
    // The pattern must match the whole file, so a second byte order mark before the second line
    // would fail. Only the shape of the stamp is checked, as the clock moves.
    EXPECT_THAT(ReadAll(path), testing::MatchesRegex("\xEF\xBB\xBF"
                                                     "[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: first\r?\n"
                                                     "[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: second\r?\n"));
}

TEST(MsgBenchResult, AnUnwritableFolderIsAClearError) {
    Testing::TempDir temp;
    // The folder "missing" is never created, and appending does not create it either.
    const auto path = temp / "missing" / "MsgBenchmarks.txt";
    EXPECT_EQ(Testing::ThrownText([&] { iCoreTests::AppendResultLine(path, "line"); }),
              L"Can't open file " + path.wstring());
}

}  // namespace

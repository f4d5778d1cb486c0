/*
 * Checks the reading of bar-separated log files back into records. The reader takes the column
 * positions from the header line, then each ReadLine gives one record with its continuation lines,
 * until a record with empty text marks the end. PopLine and PushLine work one level lower, on raw
 * lines with room for one line put back. The Line tests need no file: they fill a field by hand
 * and check the message text or the date worked out from it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "ESS/Exceptions.h"
#include "ObLogV2/Utils/LogReader.h"
#include "Support/AssertionCatcher.h"
#include "Support/TempDir.h"
#include "Utils/FileSystem.h"

namespace {

using ObLogV2::LogReader::Line;
using ObLogV2::LogReader::Reader;
namespace bg = boost::gregorian;
namespace bpt = boost::posix_time;

// The UTF-8 byte order mark. The header must come back without it, or the first column name would
// not match.
const std::string c_bom = "\xEF\xBB\xBF";

std::vector<Line> ReadAll(Reader& reader) {
    std::vector<Line> lines;
    // Empty text is the end signal, so the loop relies on real records having text.
    for (Line line = reader.ReadLine(); !line.m_text.empty(); line = reader.ReadLine()) {
        lines.push_back(line);
        if (lines.size() > 100) break;  // a reader that never ends
    }
    return lines;
}

std::optional<std::wstring> OpenError(const std::filesystem::path& path) {
    try {
        // The reader is gone when the try block ends, before the next case writes its file under
        // the same name.
        Reader reader(path);
    } catch (const ESS::Exception& e) {
        return e.Text();
    }
    return std::nullopt;
}

// Joins the lines with the given line end; the last one gets it only when asked.
std::string Join(const std::vector<std::string>& lines, const std::string& lineEnd, bool finalLineEnd) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || finalLineEnd) text += lineEnd;
    }
    return text;
}

// The blank line does not end the first record: both "||" lines after it still belong to that
// record.
const std::vector<std::string> c_records = {
    "time|thread|path|tag|data",
    "13:05:07.250 03/14|main|  R.Test  | Info |first \xC3\xA9",
    "",
    "||second line",
    "||third | line",
    "short|line",
    "13:05:08.000 03/14|main|R.Test|Warn",  // no data column: still a record
    "13:05:09.000 03/14|worker|R",          // path present, tag missing
    "13:05:10.000 03/14|worker|R.Other|Info|last",
};

TEST(LogReader, ReadsRecordsWithContinuationsAndSkipsShortLinesInEveryFileForm) {
    struct Form {
        const char* name;
        std::string bytes;
    };
    const Form forms[] = {
        {"LF", Join(c_records, "\n", true)},
        {"no final LF", Join(c_records, "\n", false)},
        {"BOM", c_bom + Join(c_records, "\n", true)},
        {"BOM, CR LF, no final line end", c_bom + Join(c_records, "\r\n", false)},
        {"CR LF", Join(c_records, "\r\n", true)},
    };
    Testing::TempDir dir;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Reader reader(dir.WriteFile("test.log", form.bytes));
        EXPECT_EQ(reader.Header(), "time|thread|path|tag|data");

        const std::vector<Line> lines = ReadAll(reader);
        ASSERT_EQ(lines.size(), 3u);

        // The text keeps the whole line with its padding, decoded from UTF-8, while path and tag
        // are trimmed.
        EXPECT_EQ(lines[0].m_text, L"13:05:07.250 03/14|main|  R.Test  | Info |first \u00E9");
        EXPECT_EQ(lines[0].m_path, "R.Test");
        EXPECT_EQ(lines[0].m_tag, "Info");
        EXPECT_EQ(lines[0].m_time, "13:05:07.250 03/14");
        EXPECT_EQ(lines[0].m_thread, "main");
        // Continuation lines are kept whole, with their leading bars and any later bar.
        EXPECT_EQ(lines[0].m_continuationLines, (std::vector<std::wstring>{L"||second line", L"||third | line"}));

        EXPECT_EQ(lines[1].m_tag, "Warn");
        EXPECT_TRUE(lines[1].m_continuationLines.empty());

        EXPECT_EQ(lines[2].m_path, "R.Other");
        EXPECT_EQ(lines[2].m_thread, "worker");
        EXPECT_EQ(lines[2].GetText(), L"last");

        // The blank line is not counted as skipped, but LinesRead counts it, along with the header
        // and the short lines.
        EXPECT_EQ(reader.SkippedLines(), 2u);  // "short|line" and the one without a tag
        EXPECT_EQ(reader.LinesRead(), c_records.size());
        EXPECT_TRUE(reader.ReadLine().m_text.empty());
        EXPECT_TRUE(reader.PopLine().empty());
    }
}

TEST(LogReader, TakesColumnPositionsFromTheHeader) {
    Testing::TempDir dir;
    // Positions follow the header, with path fifth and time last, and the unnamed and unknown
    // columns are passed over. The path loses its blanks; thread and time keep theirs.
    Reader reader(dir.WriteFile("test.log", "data||tag|x|path|thread|time\nmsg||Err|x| R.A |t 1 | 01:02:03.004 05/06 \n"));
    const Line line = reader.ReadLine();
    EXPECT_EQ(line.m_path, "R.A");
    EXPECT_EQ(line.m_tag, "Err");
    EXPECT_EQ(line.m_thread, "t 1 ");
    EXPECT_EQ(line.m_time, " 01:02:03.004 05/06 ");
    EXPECT_TRUE(reader.ReadLine().m_text.empty());
    EXPECT_EQ(reader.SkippedLines(), 0u);
}

TEST(LogReader, RefusesMissingFilesAndHeadersWithoutAColumn) {
    Testing::TempDir dir;
    const std::filesystem::path missing = dir / "missing.log";
    EXPECT_EQ(OpenError(missing), L"Can't open log file " + Utils::FsPathToWide(missing));
    // A directory exists but is no log file, and it must give the same error as a missing one.
    EXPECT_EQ(OpenError(dir.Path()), L"Can't open log file " + Utils::FsPathToWide(dir.Path()));

    struct HeaderCase {
        std::string header;
        std::wstring error;
    };
    // Names must match exactly, so "Tag" and " path" count as missing. With an empty header all
    // four are missing and path is the one reported.
    const HeaderCase cases[] = {
        {"time|thread|path|data", L"Can't find header tag"},
        {"time|thread|tag|data", L"Can't find header path"},
        {"thread|path|tag|data", L"Can't find header time"},
        {"time|path|tag|data", L"Can't find header thread"},
        {"time|thread|path|Tag|data", L"Can't find header tag"},
        {"time|thread| path|tag|data", L"Can't find header path"},
        {"", L"Can't find header path"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(OpenError(dir.WriteFile("test.log", c.header + "\nrecord\n")), c.error);
    }
}

TEST(LogReader, PushedLineComesBackOnceAndOnlyOneNonEmptyLineIsHeld) {
    Testing::TempDir dir;
    Reader reader(dir.WriteFile("test.log", "time|thread|path|tag\nfirst\nsecond"));
    EXPECT_EQ(reader.PopLine(), "first");
    // The line put back comes out before the rest of the file, so "second" is not lost.
    reader.PushLine("first");
    EXPECT_EQ(reader.PopLine(), "first");
    EXPECT_EQ(reader.PopLine(), "second");
    EXPECT_EQ(reader.PopLine(), "");

    // A line pushed back at the end of the file is still read as a record.
    reader.PushLine("t|th|R|Info|pushed");
    EXPECT_EQ(reader.ReadLine().GetText(), L"pushed");
    EXPECT_TRUE(reader.ReadLine().m_text.empty());

    Testing::AssertionCatcher catcher;
    // An empty line can't be put back, since an empty string is what PopLine gives at the end.
    EXPECT_EQ(catcher.Catch([&] { reader.PushLine(""); }), L"!s.empty()");
    reader.PushLine("held");
    EXPECT_EQ(catcher.Catch([&] { reader.PushLine("another"); }), L"m_buffLine.empty()");
    // The refused push leaves the held line in place.
    EXPECT_EQ(reader.PopLine(), "held");
}

TEST(LogReaderLine, GetTextIsThePartAfterTheLastBar) {
    // A bar inside the message cuts it: "a|b" gives "b". Without a bar the result is empty, not
    // the whole text.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"t|th|R|Info|message", L"message"},
        {L"t|th|R|Info|a|b", L"b"},
        {L"t|th|R|Info|", L""},
        {L"no bar at all", L""},
        {L"", L""},
    };
    for (const auto& [text, expected] : cases) {
        Line line;
        line.m_text = text;
        EXPECT_EQ(line.GetText(), expected) << text;
    }
}

TEST(LogReaderLine, GetDateTimeDatesTheRecordInTheLatestYearItCanBelongTo) {
    struct DateCase {
        const char* time;
        bg::date readDay;
        bpt::ptime expected;
    };
    const bpt::time_duration noon = bpt::hours(12);
    // The field has no year, so the date takes the latest year that puts it no later than one day
    // after the reading day. Read on 2026-01-01, 01/02 is 2026 but 01/03 is 2025. Digits past
    // microseconds are cut off, not rounded: .1234567 gives 123456. Read at the start of 2104,
    // 02/29 goes back to 2096, because that year's leap day is still ahead and 2100 has none.
    const DateCase cases[] = {
        {"13:05:07.250 03/14", bg::date(2026, 6, 1),
         bpt::ptime(bg::date(2026, 3, 14), bpt::time_duration(13, 5, 7) + bpt::milliseconds(250))},
        {"13:05:07 03/14", bg::date(2026, 3, 14), bpt::ptime(bg::date(2026, 3, 14), bpt::time_duration(13, 5, 7))},
        {" 1:2:3.1234567 3/4 ", bg::date(2026, 3, 4),
         bpt::ptime(bg::date(2026, 3, 4), bpt::time_duration(1, 2, 3) + bpt::microseconds(123456))},
        // December record read in January: last year.
        {"23:59:59.999 12/31", bg::date(2026, 1, 1),
         bpt::ptime(bg::date(2025, 12, 31), bpt::time_duration(23, 59, 59) + bpt::milliseconds(999))},
        // A day ahead of the reading day is still this year (clocks, zones).
        {"12:00:00.000 01/02", bg::date(2026, 1, 1), bpt::ptime(bg::date(2026, 1, 2), noon)},
        {"12:00:00.000 01/03", bg::date(2026, 1, 1), bpt::ptime(bg::date(2025, 1, 3), noon)},
        // Leap day: the latest leap year not after the reading day.
        {"12:00:00.000 02/29", bg::date(2027, 5, 1), bpt::ptime(bg::date(2024, 2, 29), noon)},
        {"12:00:00.000 02/29", bg::date(2028, 3, 1), bpt::ptime(bg::date(2028, 2, 29), noon)},
        {"12:00:00.000 02/29", bg::date(2028, 1, 10), bpt::ptime(bg::date(2024, 2, 29), noon)},
        {"12:00:00.000 02/29", bg::date(2104, 1, 1), bpt::ptime(bg::date(2096, 2, 29), noon)},
    };
    for (const DateCase& c : cases) {
        Line line;
        line.m_time = c.time;
        EXPECT_EQ(line.GetDateTime(c.readDay), c.expected) << c.time << " read " << c.readDay;
    }
}

TEST(LogReaderLine, GetDateTimeAssertsOnAFieldThatIsNotATimeStamp) {
    // Each field breaks one rule: hour, minute, second, month or day out of range, a dot without
    // digits, a year after the date, no blank between time and date, or a date in front.
    const char* const fields[] = {
        "",        "garbage",           "24:00:00.000 01/01", "12:60:00.000 01/01", "12:00:60.000 01/01",
        "12:00:00.000 13/01", "12:00:00.000 00/10", "12:00:00.000 04/31", "12:00:00. 01/01",
        "12:00:00.000 01/01/2024", "12:00:00.00001/01", "2024-03-05 14:07:09.123 03/05/2024",
    };
    Testing::AssertionCatcher catcher;
    for (const char* field : fields) {
        Line line;
        line.m_time = field;
        EXPECT_EQ(catcher.Catch([&] { line.GetDateTime(bg::date(2026, 1, 1)); }),
                  L"!logDateTime.is_not_a_date_time()")
            << field;
    }
}

TEST(LogReaderLine, GetDateTimeUsesTheLocalDayOfReading) {
    // The day is taken before and after the call. If midnight passes in between, the date is not
    // compared, but the time of day still is.
    const bg::date before = bg::day_clock::local_day();
    Line line;
    // Month and day are written without leading zeros, a form the parser accepts, as in "3/4"
    // above.
    line.m_time = "08:30:00.500 " + std::to_string(before.month().as_number()) + "/" + std::to_string(before.day());
    const bpt::ptime stamp = line.GetDateTime();
    const bg::date after = bg::day_clock::local_day();

    EXPECT_EQ(stamp.time_of_day(), bpt::time_duration(8, 30, 0) + bpt::milliseconds(500));
    if (before == after) {
        EXPECT_EQ(stamp.date(), before);
    }
}

}  // namespace

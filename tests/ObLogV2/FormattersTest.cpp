/*
 * Checks how a LogRecord becomes a line, and the two outputs a new LogRoot starts with. Records
 * are built with a fixed time, thread, path and tag, so lines can be compared as a whole. The wide
 * result of Format is checked against golden lines and then serves as the reference for
 * FormatUtf8, for records that hold wide text and for those that hold UTF-8, and finally for the
 * bytes in the files. The last tests cover the store that keeps records in memory and the default
 * set-up, which depends on TMPDIR at the moment the root is made.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ESS/Assert.h"
#include "LogCapture.h"
#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"

namespace {

using namespace ObLogV2;
namespace pt = boost::posix_time;

// A record with every field fixed.
template <class Text>
LogRecord FixedTextRecord(LogTesting::CapturedRoot& c, const Text& text, const std::string& threadName,
                          const std::string& path, const std::string& tag) {
    // The fields below are overwritten after construction, so the results depend on neither the
    // clock nor the thread that runs the test.
    LogRecord r(c.Root(), 7, tag, true, path, text);
    // 7999 microseconds show that the fraction is cut, not rounded: the lines say .007, not .008.
    r.m_time = pt::ptime(boost::gregorian::date(2024, 1, 2), pt::hours(9) + pt::minutes(5) + pt::seconds(3) +
                                                                  pt::microseconds(7999));
    r.m_threadId = 4242;
    r.m_threadName = threadName;
    return r;
}

// The type of the text picks the overload: a wide literal comes here, a std::string goes to the
// one below, and the record keeps the form it was given.
LogRecord FixedRecord(LogTesting::CapturedRoot& c, const std::wstring& text, const std::string& threadName = "worker",
                      const std::string& path = "R.Test.Inner", const std::string& tag = "Info") {
    return FixedTextRecord(c, text, threadName, path, tag);
}

// The same with a UTF-8 text, as a narrow message keeps it.
LogRecord FixedRecord(LogTesting::CapturedRoot& c, const std::string& utf8Text) {
    return FixedTextRecord(c, utf8Text, "worker", "R.Test.Inner", "Info");
}

TEST(CsvFormatter, GoldenLines) {
    LogTesting::CapturedRoot c;
    const auto csv = CreateCsvFormatter();
    EXPECT_EQ(csv->Header(), L"time|thread|path|tag|data");
    EXPECT_EQ(csv->Footer(), L"");
    // The thread column is the name with the id in brackets, or the bare id when the name is
    // empty.
    EXPECT_EQ(csv->Format(FixedRecord(c, L"hello")),
              L"09:05:03.007 01/02|worker [4242]| [R.Test.Inner] | [Info] |hello");
    // No thread name: only the id; "|" anywhere else is written as it is.
    EXPECT_EQ(csv->Format(FixedRecord(c, L"a|b", "", "R.a|b", "t|g")),
              L"09:05:03.007 01/02|4242| [R.a|b] | [t|g] |a|b");
}

TEST(CsvFormatter, LineBreaksBecomeContinuationLines) {
    LogTesting::CapturedRoot c;
    const auto csv = CreateCsvFormatter();
    const std::wstring prefix = L"09:05:03.007 01/02|worker [4242]| [R.Test.Inner] | [Info] |";
    // A run of "\r" and "\n" in whatever mix counts as one break and becomes "\n||||". At the
    // start it leaves an empty first line, at the end a bare "||||", so a break at either edge is
    // not lost.
    const struct {
        std::wstring text;
        std::wstring data;
    } cases[] = {
        {L"one\r\ntwo", L"one\n||||two"},
        {L"one\n\n\ntwo", L"one\n||||two"},
        {L"one\rtwo\n\rthree", L"one\n||||two\n||||three"},
        {L"\nfirst", L"\n||||first"},
        {L"last\n", L"last\n||||"},
        {L"", L""},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(csv->Format(FixedRecord(c, tc.text)), prefix + tc.data) << Utils::WideToUtf8(tc.text);
    }
}

// Records whose file lines go the UTF-8 way: every line written through it must be the
// bytes the wide line encodes to, name or text outside ASCII or not.
std::vector<LogRecord> Utf8Cases(LogTesting::CapturedRoot& c) {
    std::vector<LogRecord> out;
    // The wide values that are hard to encode: half of a surrogate pair, a pair held as two
    // separate characters, a value past the last code point U+10FFFF, and a NUL inside the text.
    // The value 0x110000 needs the 32-bit wchar_t of Linux.
    const std::wstring texts[] = {L"hello", L"", L"a|b\r\nc\n\n", L"caf\u00e9\nna\u00efve", L"\U0001F600 wide",
                                  std::wstring(L"lone ") + static_cast<wchar_t>(0xD800) + L" half",
                                  std::wstring(L"pair ") + static_cast<wchar_t>(0xD83D) + static_cast<wchar_t>(0xDE00),
                                  std::wstring(L"past ") + static_cast<wchar_t>(0x110000) + L" end",
                                  std::wstring(L"nul ") + L'\0' + L" inside"};
    for (const std::wstring& text : texts) out.push_back(FixedRecord(c, text));
    out.push_back(FixedRecord(c, L"x", "", "R.a|b", "t|g"));
    out.push_back(FixedRecord(c, L"x", "r\xC3\xA9seau", "R.Test", "T\xC3\xA4g"));
    // Names need not be valid UTF-8 either: a byte that never occurs in it, a lead byte with
    // nothing after it and a lone continuation byte.
    out.push_back(FixedRecord(c, L"x", "bad\xFF\xC3", "R.Test", "bad\x80tag"));
    out.push_back(FixedRecord(c, L"x", "line\nbreak", "R.Test", "Info"));
    LogRecord late = FixedRecord(c, L"late");
    // The last microsecond of a year; rounding to milliseconds would carry into the next day,
    // month and year.
    late.m_time = pt::ptime(boost::gregorian::date(2023, 12, 31), pt::hours(23) + pt::minutes(59) + pt::seconds(59) +
                                                                     pt::microseconds(999999));
    out.push_back(late);
    LogRecord special = FixedRecord(c, L"no time");
    // A time without a date or clock value, which has no digits to put in the column.
    special.m_time = pt::ptime(pt::not_a_date_time);
    out.push_back(special);
    LogRecord bigId = FixedRecord(c, L"id");
    // The largest 64-bit value, 20 digits long.
    bigId.m_threadId = 18446744073709551615u;
    out.push_back(bigId);
    return out;
}

TEST(CsvFormatter, TheUtf8LineIsTheEncodedWideLine) {
    LogTesting::CapturedRoot c;
    const auto csv = CreateCsvFormatter();
    for (const LogRecord& r : Utf8Cases(c)) {
        // FormatUtf8 appends to the string and must leave what is already there.
        std::string line = "kept ";
        ASSERT_TRUE(csv->FormatUtf8(r, line));
        EXPECT_EQ(line, "kept " + Utils::WideToUtf8(csv->Format(r))) << Utils::WideToUtf8(r.Text());
    }
    // Within one second only the milliseconds move; the next second is a new column.
    const pt::ptime start(boost::gregorian::date(2024, 2, 29), pt::hours(23) + pt::minutes(59) + pt::seconds(58));
    // One formatter object makes the whole row. From 23:59:58, 1000 ms reach the next second and
    // 2001 ms pass midnight into the first of March; the final 500 goes back in time, so a column
    // kept from an earlier line must not be reused just because the time is lower.
    for (const int ms : {0, 1, 999, 1000, 1500, 2001, 500}) {
        LogRecord r = FixedRecord(c, L"t");
        r.m_time = start + pt::milliseconds(ms);
        std::string line;
        csv->FormatUtf8(r, line);
        // The expected line comes from a new formatter each time, which can't carry anything over
        // from the line before.
        EXPECT_EQ(line, Utils::WideToUtf8(CreateCsvFormatter()->Format(r))) << ms;
    }
}

// The file gets the same bytes whichever form of the line reaches it.
TEST(CsvFormatter, TheFileBytesAreTheSameThroughEitherForm) {
    LogTesting::CapturedRoot c;
    Testing::TempDir tmp;
    const auto csv = CreateCsvFormatter();
    const FileOutputResult wide = CreateFileOutput(tmp / "wide.log");
    const FileOutputResult utf8 = CreateFileOutput(tmp / "utf8.log");
    const FileOutputResult scratch = CreateFileOutput(tmp / "scratch.log");
    // Without this the calls to WriteUtf8 below would not show that the device takes UTF-8 lines
    // directly.
    ASSERT_TRUE(utf8.m_device->AcceptsUtf8());
    for (const LogRecord& r : Utf8Cases(c)) {
        wide.m_device->Write(csv->Format(r));
        std::string line;
        csv->FormatUtf8(r, line);
        utf8.m_device->WriteUtf8(line);
        // Comes last for each record, so whatever the call does to the string can't reach another
        // device.
        scratch.m_device->WriteUtf8Scratch(line);
    }
    const std::string bytes = Testing::ReadBytes(wide.m_path);
    // Makes sure the reference file holds real content, with the "\n" of a continuation turned
    // into "\r\n"; two files that were both empty would compare equal.
    EXPECT_NE(bytes.find("\r\n||||c\r\n"), std::string::npos);
    EXPECT_EQ(Testing::ReadBytes(utf8.m_path), bytes);
    EXPECT_EQ(Testing::ReadBytes(scratch.m_path), bytes);
}

// Lines made one after the other on one thread: each has its own record's thread, path
// and tag, also when only one of them changes, or only where one ends and the next begins.
TEST(CsvFormatter, EachUtf8LineHasItsOwnRecordsColumns) {
    LogTesting::CapturedRoot c;
    const auto csv = CreateCsvFormatter();
    // The rows are chosen against a comparison of joined columns: "R.ab" with "c" and "R.a" with
    // "bc" join to the same text, as do "worker" with "R.ab" and "worke" with "rR.ab". Repeated
    // rows take the case where nothing changes, and the 300-byte paths differ in the last byte
    // alone.
    const struct {
        std::string thread;
        std::uint64_t id;
        std::string path;
        std::string tag;
    } cases[] = {
        {"worker", 1, "R.ab", "c"},
        {"worker", 1, "R.ab", "c"},
        {"worker", 1, "R.a", "bc"},
        {"worker", 1, "R.ab", "c"},
        {"worke", 1, "rR.ab", "c"},
        {"worker", 2, "R.ab", "c"},
        {"", 2, "R.ab", "c"},
        {"worker", 2, "R.ab", "d"},
        {"worker", 2, "R.ac", "d"},
        {"w\xC3\xA9", 2, "R.ac", "d"},
        {"w", 2, std::string(300, 'p'), "d"},
        {"w", 2, std::string(300, 'p'), "d"},
        {"w", 2, std::string(299, 'p') + "q", "d"},
    };
    for (const auto& tc : cases) {
        // One text for all rows, so a difference can only come from the columns before it.
        LogRecord r = FixedRecord(c, std::string("text"));
        r.m_threadName = tc.thread;
        r.m_threadId = tc.id;
        r.m_path = tc.path;
        r.m_tag = tc.tag;
        std::string line;
        ASSERT_TRUE(csv->FormatUtf8(r, line));
        // The wide line is built from the same record and shows which columns belong to it.
        EXPECT_EQ(line, Utils::WideToUtf8(csv->Format(r)))
            << tc.thread << " " << tc.id << " " << tc.path << " " << tc.tag;
    }
}

// A narrow message keeps its UTF-8 text; every line made of it is the line of the wide
// text it decodes to, through either form of each formatter.
TEST(CsvFormatter, AUtf8TextMakesTheLinesOfItsWideForm) {
    LogTesting::CapturedRoot c;
    const auto csv = CreateCsvFormatter();
    const auto quick = CreateQuickFormatter();
    // Besides breaks and valid text there are invalid bytes, a three-byte character cut after two,
    // a NUL with the length given so that it is kept, and a character outside ASCII after 3000
    // plain ones.
    const std::string texts[] = {"hello",
                                 "",
                                 "a|b\r\nc\n\n",
                                 "\nfirst\rsecond\n",
                                 "caf\xC3\xA9\nna\xC3\xAFve",
                                 "\xF0\x9F\x98\x80 wide",
                                 "bad \xFF\xC3 bytes",
                                 "cut \xE2\x82",
                                 std::string("nul \0 inside", 12),
                                 std::string(3000, 'x') + "\xC3\xA9"};
    for (const std::string& text : texts) {
        const LogRecord narrow = FixedRecord(c, text);
        const LogRecord wide = FixedRecord(c, ESS::ToWide(text));
        // The comparison means something only if the two records really hold different forms: one
        // has its UTF-8 text, the other has none.
        ASSERT_TRUE(narrow.Utf8Text());
        EXPECT_EQ(*narrow.Utf8Text(), text);
        EXPECT_FALSE(wide.Utf8Text());
        std::string fromNarrow = "kept ";
        std::string fromWide = "kept ";
        ASSERT_TRUE(csv->FormatUtf8(narrow, fromNarrow));
        ASSERT_TRUE(csv->FormatUtf8(wide, fromWide));
        EXPECT_EQ(fromNarrow, fromWide) << text;
        // Ties both results to the wide line, since two UTF-8 lines could agree and still be
        // wrong.
        EXPECT_EQ(fromNarrow, "kept " + Utils::WideToUtf8(csv->Format(wide))) << text;
        EXPECT_EQ(csv->Format(narrow), csv->Format(wide)) << text;
        EXPECT_EQ(quick->Format(narrow), quick->Format(wide)) << text;
        EXPECT_EQ(narrow.Text(), wide.Text()) << text;
    }
    // Long texts and names are scanned eight bytes at a time: a break or a byte outside
    // ASCII is found at every place of a word, and in the bytes after the last word.
    for (std::size_t at = 0; at < 20; ++at) {
        // The first four must be noticed by the scan. The last, 0x7F with 0x01, is plain ASCII at
        // both ends of the range and must pass as ordinary text.
        for (const std::string special : {"\n", "\r", "\xC3\xA9", "\x80", "\x7F\x01"}) {
            // One-byte specials make 20 bytes: two words of eight and a rest of four, so the
            // special visits each place in both words and in the rest.
            const std::string text = std::string(at, 'a') + special + std::string(19 - at, 'b');
            // The same text also serves as thread name and path, so the scan of the names meets
            // these places too.
            const LogRecord narrow = FixedTextRecord(c, text, text, text, "Info");
            const LogRecord wide = FixedTextRecord(c, ESS::ToWide(text), text, text, "Info");
            std::string fromNarrow;
            std::string fromWide;
            ASSERT_TRUE(csv->FormatUtf8(narrow, fromNarrow));
            ASSERT_TRUE(csv->FormatUtf8(wide, fromWide));
            EXPECT_EQ(fromNarrow, Utils::WideToUtf8(csv->Format(wide))) << at << " " << text;
            EXPECT_EQ(fromWide, fromNarrow) << at << " " << text;
        }
    }
    // The mark of a deferred record goes to whichever forms the text has.
    LogRecord decoded = FixedRecord(c, std::string("caf\xC3\xA9"));
    // Asks for the wide form before the mark is added, so the checks below would catch a wide text
    // that was kept without the mark.
    EXPECT_EQ(decoded.Text(), L"caf\u00e9");
    decoded.AppendToText(" [mark]");
    EXPECT_EQ(*decoded.Utf8Text(), "caf\xC3\xA9 [mark]");
    EXPECT_EQ(decoded.Text(), L"caf\u00e9 [mark]");
    // Past the room inside the record, and in copies.
    const std::string longText(InlineText::c_inlineSize - 3, 'n');
    LogRecord grown = FixedRecord(c, longText);
    grown.AppendToText(" [mark]");
    grown.AppendToText(" [again]");
    // The copy is read, not the original, so the grown text must have been copied in full.
    const LogRecord copy = grown;
    EXPECT_EQ(*copy.Utf8Text(), longText + " [mark] [again]");
    EXPECT_EQ(copy.Text(), ESS::ToWide(longText + " [mark] [again]"));
    // A record with wide text alone takes the mark as well.
    LogRecord wideOnly = FixedRecord(c, L"w");
    wideOnly.AppendToText(" [mark]");
    EXPECT_EQ(wideOnly.Text(), L"w [mark]");
}

TEST(QuickFormatter, GoldenLinesPadShortPathsAndTagsOnly) {
    LogTesting::CapturedRoot c;
    const auto quick = CreateQuickFormatter();
    EXPECT_EQ(quick->Header(), L"");
    // The path is padded to 18 characters and the tag to 8: "R.Test" gets 12 spaces, "Info" gets
    // 4. There is no thread column, and a break in the text stays as it is.
    EXPECT_EQ(quick->Format(FixedRecord(c, L"a\nb", "", "R.Test", "Info")),
              L"09:05:03.007 01/02 [R.Test            ] [Info    ] a\nb");
    // A path of exactly 18 gets no padding, and the longer tag is written whole, not cut.
    EXPECT_EQ(quick->Format(FixedRecord(c, L"x", "", "R.Exactly18Charact", "LongTagName")),
              L"09:05:03.007 01/02 [R.Exactly18Charact] [LongTagName] x");
}

TEST(FormatterCollector, KeepsCopiesOldestFirstUpToItsCapacity) {
    LogTesting::CapturedRoot c;
    FormatterCollector store;
    EXPECT_EQ(store.Info(), L"stored 0 record(s)");
    // The formatter stores the record as a side effect and returns an empty line.
    EXPECT_EQ(store.Format(FixedRecord(c, L"first")), L"");
    EXPECT_EQ(store.Info(), L"stored 1 record(s)");
    // With "first" this makes c_capacity + 5 records, so "first" and "1" to "4" are pushed out and
    // "5" is the oldest one left.
    for (std::size_t i = 1; i < FormatterCollector::c_capacity + 5; ++i) store.Format(FixedRecord(c, std::to_wstring(i)));
    EXPECT_EQ(store.m_records.size(), FormatterCollector::c_capacity);
    EXPECT_EQ(store.m_records.front().Text(), L"5");
    EXPECT_EQ(store.m_records.back().Text(), std::to_wstring(FormatterCollector::c_capacity + 4));
    // The records passed in were temporaries and are gone by now, so the store must own its names
    // as well.
    EXPECT_EQ(store.m_records.back().m_threadName, "worker");
    // The literal is the present c_capacity; a new capacity needs a new text here.
    EXPECT_EQ(store.Info(), L"stored 20000 record(s), 5 dropped");
}

// A new root writes to a temporary file (header first) and to the memory store, in that order.
TEST(DefaultLogConfig, TemporaryFileThenMemoryStore) {
    Testing::TempDir tmp;
    // Set before the root exists, because the root picks its temporary file while it is
    // constructed.
    const Testing::ScopedEnv tmpDir("TMPDIR", tmp.Path().string());
    LogRoot root;
    root.RootNode().Add(TagInfo(), "first line\nsecond");

    const std::string dirs = root.DirectionsText();
    // The comparison stops at "log_", as the rest of the name holds the time and the process id.
    EXPECT_EQ(dirs.rfind("id 'tmp-file'; formatter CsvFormatter; device LogFileOutput '" + tmp.Path().string() + "/log_", 0),
              0u)
        << dirs;
    EXPECT_NE(dirs.find("\nid 'mem-store'; formatter FormatterCollector 'stored "), std::string::npos) << dirs;

    std::filesystem::path file;
    // The folder is new and the root makes one file in it, so the loop ends with that file.
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) file = e.path();
    const std::string bytes = Testing::ReadBytes(file);
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFtime|thread|path|tag|data\r\n", 0), 0u);
    // The record was added at the root node, whose path is "R". Its break shows as a continuation
    // line, with the line ends of the file device.
    EXPECT_NE(bytes.find("| [R] | [Info] |first line\r\n||||second\r\n"), std::string::npos);
}

TEST(DefaultLogConfig, AnUnwritableTemporaryFolderLeavesTheMemoryStore) {
    const Testing::ScopedEnv tmpDir("TMPDIR", "/proc/self");  // exists, but nothing can be created in it
    testing::internal::CaptureStderr();
    // The constructor must get through without an exception even though the file output fails, and
    // the capture covers just this step.
    LogRoot root;
    const std::string err = testing::internal::GetCapturedStderr();
    // The store comes first in the text, so no direction was left behind for the file that could
    // not be made.
    EXPECT_EQ(root.DirectionsText().rfind("id 'mem-store'", 0), 0u) << root.DirectionsText();
    EXPECT_NE(err.find("Logging will be stopped."), std::string::npos);
}

}  // namespace

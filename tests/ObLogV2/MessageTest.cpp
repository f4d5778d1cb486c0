/*
 * Exercises the way from a log node to the captured records: plain and formatted text, format
 * failures, disabled tags, null texts, thread and time stamps, and streams. Most tests write
 * through the node "R.M" of a shared fixture and compare the captured lines, which have the form
 * path, bar, text. The capture is cleared after setup steps that may log by themselves, so the
 * expected lists hold only the lines under test. Further tests cover the record clock, adding
 * output directions, and a fmt-based sink that shares the formatting rules but not the error
 * handling.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "LogCapture.h"
#include "ObLogV2/ObLogTraceV2.h"
#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Support/ScopedEnv.h"
#include "Utils/FmtOutput.h"
#include "Utils/ThreadNames.h"

namespace {

using namespace ObLogV2;
using LogTesting::CapturedRoot;
using testing::ElementsAre;

// Both kinds of enum are expected to print as their number: PlainSeven as 7, and Scoped::Minus as
// -2, with the sign kept from the short underlying type.
enum Plain { PlainZero, PlainSeven = 7 };
enum class Scoped : short { Minus = -2 };

class LogMessage : public testing::Test {
protected:
    // Creating the node under the default level writes a "ctor" trace line. Without the clear it
    // would be record 0 in the tests that index Records().
    LogMessage() { c.Clear(); }

    // Node "R.M" with only the levels 1 .. level active.
    void Levels(short level) {
        // The level is set before the clear, so anything logged by the change itself is dropped
        // too.
        node.SetLevel(LevelToMask(level), false);
        c.Clear();
    }

    // Must stay declared before the node: the node is built from c.R(), and members are destroyed
    // in reverse order, so the node goes while its root still exists.
    CapturedRoot c;
    Log node{c.R(), "M", CtorMode::Unique, ChildrenDetach::Forbid};
};

TEST_F(LogMessage, WithoutArgumentsTheTextIsWrittenVerbatim) {
    node.Add(TagInfo(), "a {} b");
    // The unclosed brace would be a format error if the text were parsed. With no arguments it
    // goes out as it stands.
    node.Add(TagInfo(), L"wide {0} {");
    // An empty text still makes a record, seen below as "R.M|".
    node.Add(TagInfo(), "");
    node.Put("put {}", TagInfo());
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R.M|a {} b", "R.M|wide {0} {", "R.M|", "R.M|put {}"));
}

TEST_F(LogMessage, ArgumentsAreFormattedWithFmtConventions) {
    int value = 5;
    const std::string narrow = "caf\xC3\xA9";
    const std::wstring wide = L"w\u00E9";
    node.Add(TagInfo(), "{} of {}", 1, 2);
    // Pads 5 to "05" and "ab" to four columns, and rounds 12.34 to "12.3". The bar and the percent
    // sign are plain text.
    node.Add(TagInfo(), "{:0>2}:{:<4}|{:.1f}%", value, "ab", 12.34);
    node.Add(TagInfo(), "{} {} {} {}", true, false, PlainSeven, Scoped::Minus);
    node.Add(TagInfo(), "text {} {}", narrow, std::string_view("sv"));
    // Narrow arguments in a wide format are read as UTF-8, so the accented letter comes back as
    // the same two bytes. The number is the largest 64-bit unsigned value, which a signed
    // conversion would turn negative.
    node.Add(TagInfo(), L"{} {} {} {}", wide, narrow, "lit\xC3\xA9", std::uint64_t{18446744073709551615ull});
    node.Add(TagInfo(), L"{:>6}|{}", L"r", std::string());
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R.M|1 of 2", "R.M|05:ab  |12.3%", "R.M|true false 7 -2",
                                             "R.M|text caf\xC3\xA9 sv",
                                             "R.M|w\xC3\xA9 caf\xC3\xA9 lit\xC3\xA9 18446744073709551615",
                                             "R.M|     r|"));
}

TEST_F(LogMessage, LongTextsAreNotCutWhileFormatting) {
    const std::string longText(5000, 'x');
    node.Add(TagInfo(), "[{}]", longText);
    ASSERT_EQ(c.Records().size(), 1u);
    EXPECT_EQ(c.Records()[0].Text(), L"[" + std::wstring(5000, L'x') + L"]");
}

// A failed message changes its tag: nothing appears under Info, and a LogError line quotes the raw
// format string. The number in it counts the arguments passed, not the placeholders, so "{} {}"
// with one argument reports 1.
TEST_F(LogMessage, AFormatFailureIsReplacedByTheUnableToFormatRecord) {
    node.Add(TagInfo(), "{} {}", 1);
    node.Add(TagInfo(), "{:d}", std::string("s"));
    node.Add(TagInfo(), L"{} {} {", 1, 2);
    // The deferred function is empty, so there is nothing to call. This failure arises while an
    // argument is produced, not while the format string is parsed, and ends in the same
    // replacement record.
    node.Add(TagInfo(), "{}", Deferred(std::function<std::string()>()));
    EXPECT_TRUE(c.Lines("Info").empty());
    EXPECT_THAT(c.Lines("LogError"), ElementsAre("R.M|Unable to format string '{} {}' for 1 args",
                                                 "R.M|Unable to format string '{:d}' for 1 args",
                                                 "R.M|Unable to format string '{} {} {' for 2 args",
                                                 "R.M|Unable to format string '{}' for 1 args"));
}

// The replacement record is itself subject to the LogError tag. At level 2 that tag is off, so the
// failure leaves no record under either tag.
TEST_F(LogMessage, AFormatFailureWithoutLogErrorWritesNothing) {
    Levels(2);
    node.Add(TagError(), "{} {}", 1);
    EXPECT_TRUE(c.Records().empty());
}

TEST_F(LogMessage, ADisabledTagCostsNoFormattingAndNoDeferredCall) {
    Levels(5);
    int calls = 0;
    // The counter shows whether the function ran: it must stay 0 while Info is off and reach
    // exactly 1 for the single enabled message.
    auto deferred = Deferred([&calls] {
        ++calls;
        return std::string("expensive");
    });
    node.Add(TagInfo(), "{} {}", deferred);  // malformed as well: never parsed
    node.Add(TagInfo(), "value {}", deferred);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(c.Records().empty());

    node.SetLevel(LevelToMask(7), false);
    c.Clear();
    // The deferred result obeys the format spec: "expensive" has nine characters, so a width of 10
    // adds one blank to the one already in the text. Narrow and wide results can be mixed.
    node.Add(TagInfo(), L"value {:>10}|{}", deferred, Deferred([] { return std::wstring(L"w"); }));
    EXPECT_EQ(calls, 1);
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R.M|value  expensive|w"));
}

// Info is off at level 1, yet the null check still fires, so it has to come before the tag test. A
// bad call is thus found whatever levels are active. The entry points have their own checks, hence
// the differing assertion texts.
TEST_F(LogMessage, ANullTextStopsEvenUnderADisabledTag) {
    Levels(1);
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { node.Add(TagInfo(), static_cast<const char*>(nullptr)); }), L"pMsg != nullptr");
    EXPECT_EQ(catcher.Catch([&] { node.Add(TagInfo(), static_cast<const wchar_t*>(nullptr), 1); }),
              L"pMsg != nullptr");
    EXPECT_EQ(catcher.Catch([&] { node.Put(nullptr, TagInfo()); }), L"pData != 0");
    EXPECT_EQ(catcher.Catch([&] {
                  Tracer::Trace(ESS_LOCATION, false, node, TagInfo(), static_cast<const char*>(nullptr));
              }),
              L"pMsg != 0");
}

TEST_F(LogMessage, RecordsCarryTheWritersThreadAndTheTime) {
    node.Add(TagWarning(), "main");
    // The join ensures that the second record is complete before the main thread reads the
    // capture.
    std::thread([&] { node.Add(TagWarning(), "unnamed"); }).join();
    ASSERT_EQ(c.Records().size(), 2u);
    EXPECT_EQ(c.Records()[0].m_threadName, "main");
    EXPECT_EQ(c.Records()[0].m_threadId, Platform::GetCurrentThreadID());
    EXPECT_EQ(c.Records()[0].m_level, 5);
    EXPECT_FALSE(c.Records()[0].m_time.is_not_a_date_time());
    // A thread that was not registered gets an empty name; its id still tells it apart.
    EXPECT_EQ(c.Records()[1].m_threadName, "");
    EXPECT_NE(c.Records()[1].m_threadId, Platform::GetCurrentThreadID());
}

// An empty name must not be remembered for the thread. If the lookup result of the first record
// were kept for good, "after" would be unnamed as well.
TEST_F(LogMessage, AThreadNamedAfterItsFirstRecordIsNamedFromThenOn) {
    std::thread([&] {
        node.Add(TagWarning(), "before");
        Utils::ThreadNames::Instance().Register(Platform::GetCurrentThreadID(), "late");
        node.Add(TagWarning(), "after");
        // Done by the thread itself before it ends, because the system may give the same id to a
        // later thread.
        Utils::ThreadNames::Instance().Unregister(Platform::GetCurrentThreadID());
    }).join();
    ASSERT_EQ(c.Records().size(), 2u);
    EXPECT_EQ(c.Records()[0].m_threadName, "");
    EXPECT_EQ(c.Records()[1].m_threadName, "late");
}

// The record's clock is boost's local microsecond clock, with the calendar worked out once
// per second; a zone with half hours shows a wrong offset.
TEST(LogRecordTime, LiesBetweenTheLocalClockReadBeforeAndAfter) {
    namespace pt = boost::posix_time;
    {
        // POSIX zone strings count westward, so "-5:30" means five and a half hours ahead of UTC.
        // The enclosing block restores the variable before the last tzset() reads it again.
        const Testing::ScopedEnv zone("TZ", "XYZ-5:30");
        ::tzset();
        // A new thread: the one-per-second cache of this thread may hold the previous zone.
        std::thread([] {
            // Many rounds fall within one second, so the cached calendar is tested as well as its
            // first computation.
            for (int i = 0; i < 2000; ++i) {
                const pt::ptime before = pt::microsec_clock::local_time();
                const pt::ptime now = LocalTimeNow();
                const pt::ptime after = pt::microsec_clock::local_time();
                // Equality is allowed because neighbouring reads can fall into the same
                // microsecond. A failed ASSERT leaves only this lambda, which ends the loop at the
                // first miss.
                ASSERT_LE(before, now);
                ASSERT_LE(now, after);
            }
        }).join();
    }
    ::tzset();
}

TEST_F(LogMessage, AStreamWritesOneRecordWhenItsLastCopyGoes) {
    // The temporary stream dies at the end of this statement, so its record is written before the
    // next stream is opened.
    node.MakeStream(TagInfo()) << "a" << L"b" << std::string("c") << 42 << ' ' << 1.5;
    {
        Stream first = node.MakeStream(TagInfo());
        first << "one ";
        Stream second = first;
        // Copies share one text: "one " written through the first and "two" through the second end
        // up in a single record.
        second << "two";
        { Stream third = second; }
        // The third copy is gone, but two are still alive, so the only line so far is the one from
        // the temporary stream.
        EXPECT_TRUE(c.Lines("Info").size() == 1);
    }
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R.M|abc42 1.5", "R.M|one two"));
}

TEST_F(LogMessage, AStreamForADisabledTagWritesNothingButStillChecksItsPieces) {
    // One level short of Info, which level 7 switches on.
    Levels(6);
    Stream stream = node.MakeStream(TagInfo());
    EXPECT_FALSE(stream.Enabled());
    stream << "ignored" << 5;
    Testing::AssertionCatcher catcher;
    // The null check does not depend on the stream being enabled.
    EXPECT_EQ(catcher.Catch([&] { stream << static_cast<const char*>(nullptr); }), L"p != 0");
    { Stream gone = std::move(stream); }
    EXPECT_TRUE(c.Records().empty());
}

TEST_F(LogMessage, AStreamOpenedWhileItsTagWasOnIsWrittenAfterTheTagWentOff) {
    // Whether the stream writes is settled here, when it is opened. The later level change no
    // longer affects it.
    Stream stream = node.MakeStream(TagInfo());
    node.SetLevel(0, false);
    stream << "late";
    // The stream still holds its text at this point, so the clear removes only other lines.
    c.Clear();
    { Stream gone = std::move(stream); }
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R.M|late"));
}

// The stream is declared outside the inner block and still refers to the node when that block
// destroys it. This must end the process with the fatal exit code, so the statement runs in a
// child process.
TEST(LogStreamDeathTest, AStreamThatOutlivesItsNodeStopsTheProcess) {
    EXPECT_EXIT(
        {
            CapturedRoot c;
            Stream stream;
            {
                Log node(c.R(), "Short", CtorMode::Unique, ChildrenDetach::Forbid);
                stream = node.MakeStream(TagInfo());
            }
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "~SafeRefServer 1 TYPE \\{ObLogV2::Log::Impl\\}");
}

TEST(LogDirections, AddingWritesTheHeaderAndRefusesInvalidOrDuplicateDirections) {
    LogDirections dirs;
    auto withHeader = std::make_shared<LogTesting::CaptureFormatter>();
    withHeader->m_header = L"time|thread|path|tag|data";
    auto device = std::make_shared<LogTesting::CaptureDevice>();
    auto silent = std::make_shared<LogTesting::CaptureDevice>();
    // Adding writes the formatter's header to the device at once. The next direction has no
    // header, and its device stays empty.
    dirs.Add({"tmp-file", withHeader, device});
    dirs.Add({"mem-store", std::make_shared<LogTesting::CaptureFormatter>(), silent});
    EXPECT_THAT(device->m_lines, ElementsAre(L"time|thread|path|tag|data"));
    EXPECT_TRUE(silent->m_lines.empty());

    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { dirs.Add({"tmp-file", withHeader, device}); }), L"Dublicate direction: tmp-file");
    EXPECT_EQ(catcher.Catch([&] { dirs.Add({"", withHeader, device}); }), L"dir.Valid()");
    EXPECT_EQ(catcher.Catch([&] { dirs.Add({"x", nullptr, device}); }), L"dir.Valid()");
    // The three refused calls changed nothing: there are still two directions, and the header was
    // not written a second time.
    EXPECT_EQ(dirs.Size(), 2u);
    EXPECT_EQ(device->m_lines.size(), 1u);
    EXPECT_TRUE(dirs.Remove("tmp-file"));
    EXPECT_FALSE(dirs.Remove("tmp-file"));
}

// Collects both overloads as UTF-8 in one list, so wide and narrow output can be compared in the
// order written.
class Lines : public Utils::FmtOutput {
public:
    void Output(const std::wstring& text) override { m_lines.push_back(Utils::WideToUtf8(text)); }
    void Output(const std::string& text) override { m_lines.push_back(text); }
    std::vector<std::string> m_lines;
};

TEST(FmtOutputFormatting, TheConsoleSinkFormatsLikeLogMessagesButLetsErrorsThrough) {
    Lines out;
    int calls = 0;
    out.Add(L"{} {} {}", std::string("caf\xC3\xA9"), PlainSeven, Deferred([&calls] {
                ++calls;
                return std::string("later");
            }));
    out.Add("{:>4}|{}", "ab", Scoped::Minus);
    out.Add("{} stays");
    EXPECT_THAT(out.m_lines, ElementsAre("caf\xC3\xA9 7 later", "  ab|-2", "{} stays"));
    EXPECT_EQ(calls, 1);
    // A log node turns such a failure into a LogError record; here the exception reaches the
    // caller, who has to handle it.
    EXPECT_THROW(out.Add("{} {}", 1), fmt::format_error);
    EXPECT_THROW(out.Add(L"{}", Deferred(std::function<std::wstring()>())), fmt::format_error);
}

}  // namespace

/*
 * Checks several text helpers: widening of narrow text, an exception class, replacement of several
 * strings in one pass, parsing of ISO date-times, and removal of an object from a pointer
 * container. The parser reports bad input by returning not-a-date-time, without throwing, and
 * gives valid input as UTC. The replacement helper, in contrast, refuses an empty key by
 * assertion.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/ptr_container/ptr_vector.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Utils/ExceptionMsg.h"
#include "Utils/ParseIsoDateTime.h"
#include "Utils/PtrContainerRemove.h"
#include "Utils/ReplaceMultipleStrings.h"
#include "Utils/StringUtils.h"

namespace {

using boost::posix_time::time_from_string;

// Valid UTF-8 is decoded, and a byte that does not fit is widened by its unsigned value. With a
// signed char, \xFF would otherwise turn into a negative wide character instead of U+00FF.
TEST(CharToWide, DecodesUtf8AndNeverSignExtends) {
    const struct {
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"int", L"int"},
        {"", L""},
        {"caf\xC3\xA9", L"caf\u00E9"},           // UTF-8
        {"\xE9t\xE9", L"\u00E9t\u00E9"},         // stray Latin-1 bytes keep their value
        {"\x80\xFF", L"\u0080\u00FF"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::CharToWide(c.narrow), c.wide) << c.narrow;
        // The pointer overload must agree with the string one; none of the texts contains a null
        // character that would cut it short.
        EXPECT_EQ(Utils::CharToWide(c.narrow.c_str()), c.wide) << c.narrow;
    }
    // A null pointer counts as empty text.
    EXPECT_EQ(Utils::CharToWide(static_cast<const char*>(nullptr)), L"");
}

TEST(ExceptionMsg, CarriesItsMessageOnly) {
    const Utils::ExceptionMsg e("abc");
    EXPECT_STREQ(e.what(), "abc");
    const Utils::ExceptionMsg copy(e);
    EXPECT_STREQ(copy.what(), "abc");
    try {
        // Caught through the base class, which shows that the type derives from std::exception and
        // keeps its message there.
        throw Utils::ExceptionMsg("thrown");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "thrown");
    }
}

TEST(ReplaceMultipleStrings, EmptyKeyIsRefusedUpFront) {
    Testing::AssertionCatcher catcher;
    // The key "b" would match first, yet the empty key behind it is refused: all keys are checked
    // before replacing starts.
    EXPECT_EQ(catcher.Catch([] { Utils::ReplaceMultipleStrings<std::string>("abc", {{"b", "x"}, {"", "y"}}); }),
              L"!replacement.first.empty()");
    // Even an empty text, with nothing to replace, does not get past the key check.
    EXPECT_EQ(catcher.Catch([] { Utils::ReplaceMultipleStrings<std::string>("", {{"", "y"}}); }),
              L"!replacement.first.empty()");
}

TEST(ReplaceMultipleStrings, WideTextsAndExceptionsFromTheCheck) {
    EXPECT_EQ(Utils::ReplaceMultipleStrings<std::wstring>(L"\u00E9a\u00E9", {{L"\u00E9", L"e"}}), L"eae");
    // Both keys match at the start, and "ab" is used rather than "a", which would have given
    // "ybyb".
    EXPECT_EQ(Utils::ReplaceMultipleStrings<std::string>("abab", {{"ab", "x"}, {"a", "y"}}), "xx");
    // A key longer than the text is no match and must not read past the end.
    EXPECT_EQ(Utils::ReplaceMultipleStrings<std::string>("ab", {{"abc", "x"}}), "ab");
    // The last argument is called for a match and may throw; the exception reaches the caller
    // unchanged.
    EXPECT_THROW(Utils::ReplaceMultipleStrings<std::string>(
                     "abc", {{"b", "x"}},
                     [](std::size_t, std::size_t, const std::string&, const std::string&) -> bool {
                         throw std::runtime_error("refused");
                     }),
                 std::runtime_error);
}

TEST(ParseIsoDateTime, MalformedTextsGiveNotADateTime) {
    // Each text breaks the form in one place or names a date, time or offset out of range. The
    // last begins with a full-width digit, which must not pass for an ASCII one.
    const wchar_t* texts[] = {
        L"",
        L"2017-08-24 06:41:15Z",          // no "T"
        L"2017-08-24T06:41:15",           // no zone
        L"Z2017-08-24T06:41:15",          // "Z" before the "T"
        L"2017-08-24T06:41:15Z+02:00",    // "Z" with a sign
        L"2017-08-24T06:41:15+02:00Z",
        L"2017-08-24T06:41:15Zjunk",
        L"2017-13-24T06:41:15Z",          // month 13
        L"2017-02-30T06:41:15Z",
        L"2017-08-32T06:41:15Z",
        L"2017-08-24T25:00:00Z",          // would roll over into the next day
        L"2017-08-24T06:61:00Z",
        L"2017-08-24T06:41:60Z",
        L"2017-08-24T06:41:15.Z",
        L"2017-08-24T06:41:15.1234567890Z",
        L"17-08-24T06:41:15Z",
        L"2017-8-24T06:41:15Z",
        L"2017-08-24T06:41:15+2",
        L"2017-08-24T06:41:15+02:3",
        L"2017-08-24T06:41:15+24:00",
        L"2017-08-24T06:41:15+02:60",
        L"2017-08-24T06:41:15+02x0",
        L"2017-08-24T6:41:15Z",
        L"2017-08-24T06:41:15 Z",
        L"\uFF12017-08-24T06:41:15Z",
    };
    for (const wchar_t* text : texts) {
        boost::posix_time::ptime t;
        // A default ptime is itself not-a-date-time, so the second check would also hold after an
        // exception. This one tells a refusal from a throw.
        EXPECT_NO_THROW(t = Utils::ParseIsoDateTime(text)) << text;
        EXPECT_TRUE(t.is_not_a_date_time()) << text;
    }
}

// The calendar covers 1400-01-01 to 9999-12-31; a zone offset can move an instant written
// inside it to outside, where using the time would throw.
TEST(ParseIsoDateTime, InstantsOutsideTheCalendarAreRefused) {
    // A positive offset is subtracted and a negative one added. So 9999-12-31 23:59:59 at +23:59
    // is 00:00:59 of the same day, while at -23:59 it would fall into the year 10000.
    const struct {
        const wchar_t* text;
        const char* utc;  // nullptr: refused
    } cases[] = {
        {L"9999-12-31T23:59:59-23:59", nullptr},
        {L"9999-12-31T23:30:00-01", nullptr},
        {L"1400-01-01T00:00:00+01", nullptr},
        {L"1400-01-01T00:00:00.5+00:01", nullptr},
        {L"0000-01-01T00:00:00Z", nullptr},
        {L"1399-12-31T23:00:00-01", nullptr},  // the library has no year 1399 to start from
        {L"9999-12-31T23:59:59.999999Z", "9999-12-31 23:59:59.999999"},
        {L"9999-12-31T23:59:59+23:59", "9999-12-31 00:00:59"},
        {L"1400-01-01T00:00:00Z", "1400-01-01 00:00:00"},
        {L"1400-01-01T00:00:00-01", "1400-01-01 01:00:00"},
    };
    for (const auto& c : cases) {
        boost::posix_time::ptime t;
        ASSERT_NO_THROW(t = Utils::ParseIsoDateTime(c.text)) << c.text;
        if (c.utc == nullptr) {
            EXPECT_TRUE(t.is_not_a_date_time()) << c.text;
            continue;
        }
        EXPECT_EQ(t, time_from_string(c.utc)) << c.text;
        // An instant outside the calendar can be stored and throws only when its date is taken
        // apart, so the result is used here as a caller would.
        EXPECT_NO_THROW((void)boost::posix_time::to_simple_string(t)) << c.text;
        EXPECT_NO_THROW((void)t.date().year()) << c.text;
    }
}

TEST(ParseIsoDateTime, ZonesGiveTheUtcInstant) {
    // U+2212, the typographic minus sign, is accepted like the ASCII hyphen. It is built from its
    // number to keep it apart from the hyphen in the source.
    const std::wstring minus(1, static_cast<wchar_t>(0x2212));
    // The offset may be written as +0200, +02:00 or +02, and seconds may be left out. Changes of
    // day and year are included: 00:30 at +05:45 is 18:45 of the day before.
    const struct {
        std::wstring text;
        const char* utc;
    } cases[] = {
        {L"2017-08-21T14:25:07.407+0200", "2017-08-21 12:25:07.407"},
        {L"2017-08-21T14:25:07.407-0200", "2017-08-21 16:25:07.407"},
        {L"2017-08-21T14:25:07.407" + minus + L"0200", "2017-08-21 16:25:07.407"},
        {L"2017-08-21T14:25:07.407-0000", "2017-08-21 14:25:07.407"},
        {L"2017-08-21T14:25:07.407-02", "2017-08-21 16:25:07.407"},
        {L"2017-08-21T14:25:07.407+02", "2017-08-21 12:25:07.407"},
        {L"2017-08-24T06:41:15+02:00", "2017-08-24 04:41:15"},
        {L"2017-08-24T06:41:15-02:30", "2017-08-24 09:11:15"},
        {L"2017-08-24T06:41:15Z", "2017-08-24 06:41:15"},
        {L"2017-08-21T14:10:05.655Z", "2017-08-21 14:10:05.655"},
        {L"2017-08-24T06:41Z", "2017-08-24 06:41:00"},
        {L"2017-08-24T00:30:00+05:45", "2017-08-23 18:45:00"},
        {L"2017-12-31T23:30:00-01:00", "2018-01-01 00:30:00"},
        {L"2016-02-29T12:00:00.5Z", "2016-02-29 12:00:00.5"},
        {L"2017-08-24T06:41:15" + minus + L"02:30", "2017-08-24 09:11:15"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::ParseIsoDateTime(c.text), time_from_string(c.utc)) << c.text;
}

TEST(PtrContainerRemove, AnObjectThatIsNotThereChangesNothing) {
    // The vector owns its ints, so removing an element also deletes it.
    boost::ptr_vector<int> v;
    v.push_back(new int(1));
    v.push_back(new int(2));
    const int outsider = 1;
    // The search goes by address and not by value.
    EXPECT_FALSE(Utils::PtrContainerRemove(v, &outsider));  // equal value, other object
    EXPECT_EQ(v.size(), 2u);
    // The address is taken from the container itself, so it matches the second element. The first
    // must remain.
    EXPECT_TRUE(Utils::PtrContainerRemove(v, &v[1]));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 1);
}

}  // namespace

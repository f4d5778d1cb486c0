// Built-in check of the ISO 8601 date-time parser with its zone forms, and of the RFC 1123
// date parser.

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/ParseIsoDateTime.h"
#include "Utils/TimeFormat.h"

namespace {

// Requires only that the text parses; the resulting time is not compared with anything.
void Valid(const std::wstring& text) {
    const boost::posix_time::ptime t = Utils::ParseIsoDateTime(text);
    TUT_ASSERT(!t.is_not_a_date_time());
}

// Compares the parsed times, so two spellings of one instant must come out the same once their
// zone offsets are applied.
void Equal(const std::wstring& text1, const std::wstring& text2) {
    const boost::posix_time::ptime t1 = Utils::ParseIsoDateTime(text1);
    const boost::posix_time::ptime t2 = Utils::ParseIsoDateTime(text2);
    TUT_ASSERT(t1 == t2);
}

}  // namespace

namespace UtilsTests {

void ParseTimeTest() {
    // U+2212, the typographic minus, is built from its code so that the source stays plain ASCII;
    // the parser must take it like a hyphen.
    const std::wstring minusSign(1, static_cast<wchar_t>(0x2212));

    Valid(L"2017-08-21T14:25:07.407+0200");
    Valid(L"2017-08-21T14:25:07.407-0200");
    Valid(L"2017-08-21T14:25:07.407" + minusSign + L"0200");
    Valid(L"2017-08-21T14:25:07.407-0200");
    // A positive offset is subtracted: 14:25 at +0200 is 12:25 UTC.
    Equal(L"2017-08-21T12:25:07.407+0000", L"2017-08-21T14:25:07.407+0200");
    // A negative offset is added: 10:25 at -02:00 is also 12:25 UTC, here with a colon in the
    // zone.
    Equal(L"2017-08-21T12:25:07.407+0000", L"2017-08-21T10:25:07.407-02:00");
    Valid(L"2017-08-21T14:25:07.407+0000");
    Valid(L"2017-08-21T14:25:07.407-0000");
    // The zone may give hours alone, without minutes.
    Valid(L"2017-08-21T14:25:07.407-02");
    Valid(L"2017-08-21T14:25:07.407+02");
    // From here the fraction of a second is left out, which must not disturb the zone that
    // follows.
    Valid(L"2017-08-24T06:41:15+00:00");
    Valid(L"2017-08-24T06:41:15+02:00");
    Valid(L"2017-08-24T06:41:15-02:30");
    Valid(L"2017-08-24T06:41:15Z");
    Valid(L"2017-08-21T14:10:05.655Z");
    {
        const boost::posix_time::ptime t = Utils::ParseRfc1123DateTime(L"Tue, 27 Aug 2019 21:14:53 GMT");
        TUT_ASSERT(!t.is_not_a_date_time());
    }
    {
        // Malformed text must be reported by the returned value: nothing here catches an
        // exception.
        const boost::posix_time::ptime t = Utils::ParseRfc1123DateTime(L"jklsdfsdfsdfl wer ;we;kle ksd");
        TUT_ASSERT(t.is_not_a_date_time());
    }
}

}  // namespace UtilsTests

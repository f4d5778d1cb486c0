// Texts of single values: floating point, strings, integers and enumerators.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "PfrToStr/PfrToStr.h"

namespace {

enum class Colour { Red = 1, Green = 2 };

// The count behind the enumerator makes the separator visible even when the enumerator's own text
// is empty.
struct Tagged {
    Colour m_colour;
    int m_count;
};

struct Doubles {
    double m_a;
    double m_b;
};

// An empty float format selects the default text; type names are off so that only the values show.
PfrToStr::Options Plain(const std::wstring& floatFormat = L"") {
    PfrToStr::Options opt;
    opt.m_typeNames = PfrToStr::Options::TypeNames::None;
    opt.m_floatFormat = floatFormat;
    return opt;
}

TEST(PfrToStrValues, FloatingPointWithAndWithoutAFormat) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double m_value;
        const wchar_t* m_default;
        // Null skips the formatted check for that row; 1e300 with one decimal would run to some
        // three hundred digits.
        const wchar_t* m_oneDecimal;
    };
    // The default text has up to 17 significant digits with trailing zeros dropped, enough to read
    // the same double back. That is why -3.19 prints as -3.1899999999999999 while 0.01 stays
    // short. Infinities and NaNs keep their text under a format, and a NaN keeps its sign.
    const Case cases[] = {
        {inf, L"inf", L"inf"},
        {-inf, L"-inf", L"-inf"},
        {nan, L"nan", L"nan"},
        {std::copysign(nan, -1.0), L"-nan", L"-nan"},
        {0.01, L"0.01", L"0.0"},
        {-3.19, L"-3.1899999999999999", L"-3.2"},
        {0.0, L"0", L"0.0"},
        {1e300, L"1.0000000000000001e+300", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m_value);
        EXPECT_EQ(PfrToStr::ToString(c.m_value, Plain()), c.m_default);
        if (c.m_oneDecimal != nullptr) {
            EXPECT_EQ(PfrToStr::ToString(c.m_value, Plain(L":.1f")), c.m_oneDecimal);
        }
    }
}

TEST(PfrToStrValues, TheFormatAppliesToEveryFloatingPointValue) {
    EXPECT_EQ(PfrToStr::ToString(Doubles{0.01, -3.19}, Plain(L":.1f")), L"{ 0.0, -3.2 }");
    // Width 6 pads "0.5" with three spaces and "2" with five; the one further space before each
    // comes from the opening brace and from the separator.
    EXPECT_EQ(PfrToStr::ToString(Doubles{0.5, 2.0}, Plain(L":>6")), L"{    0.5,      2 }");
    // A float keeps its own precision: the double nearest to 0.1f is not printed.
    EXPECT_EQ(PfrToStr::ToString(0.1f, Plain()), L"0.100000001");
}

TEST(PfrToStrValues, AnInvalidFormatRaisesTheFormattingError) {
    // The option holds the part of a replacement field from the colon on, and it is only checked
    // when a value is formatted, so the error appears here and not when the options are filled.
    EXPECT_THROW(static_cast<void>(PfrToStr::ToString(1.5, Plain(L":q"))), fmt::format_error);
    EXPECT_THROW(static_cast<void>(PfrToStr::ToString(1.5, Plain(L"{"))), fmt::format_error);
}

TEST(PfrToStrValues, StringsAreQuotedAndNothingIsEscaped) {
    // Holds the finished text rather than the input, because the rows start from different string
    // types.
    struct Case {
        std::wstring m_printed;
        const wchar_t* m_expected;
    };
    const Case cases[] = {
        {PfrToStr::ToString(std::wstring(L"abc"), Plain()), L"'abc'"},
        {PfrToStr::ToString(std::wstring(), Plain()), L"''"},
        {PfrToStr::ToString(std::wstring(L"it's"), Plain()), L"'it's'"},
        {PfrToStr::ToString(std::string("a\nb"), Plain()), L"'a\nb'"},
        // Narrow text is UTF-8.
        {PfrToStr::ToString(std::string("gr\xc3\xbc\xc3\x9f"), Plain()), L"'gr\u00fc\u00df'"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.m_printed, c.m_expected);
}

TEST(PfrToStrValues, IntegersAndEnumerators) {
    EXPECT_EQ(PfrToStr::ToString(-7, Plain()), L"-7");
    // The extremes of both 64-bit types would come out wrong if the value passed through a
    // narrower type or one of the other signedness.
    EXPECT_EQ(PfrToStr::ToString(std::numeric_limits<std::uint64_t>::max(), Plain()), L"18446744073709551615");
    EXPECT_EQ(PfrToStr::ToString(std::numeric_limits<std::int64_t>::min(), Plain()), L"-9223372036854775808");
    // A byte-sized integer is a number, not a character.
    EXPECT_EQ(PfrToStr::ToString(std::uint8_t{65}, Plain()), L"65");
    EXPECT_EQ(PfrToStr::ToString(Tagged{Colour::Green, 3}, Plain()), L"{ Green, 3 }");
    // No enumerator has 7: an empty text, and the separator after it still follows.
    EXPECT_EQ(PfrToStr::ToString(Tagged{static_cast<Colour>(7), 3}, Plain()), L"{ , 3 }");
}

TEST(PfrToStrValues, ToStrOfValuesBeyondTheBasicOnes) {
    EXPECT_EQ(PfrToStr::ToStr(std::wstring(L"w")), L"'w'");
    EXPECT_EQ(PfrToStr::ToStr(L"w"), L"'w'");
    EXPECT_EQ(PfrToStr::ToStr(-3.19), L"-3.1899999999999999");
    EXPECT_EQ(PfrToStr::ToStr(Colour::Red), L"Red");
    // ToStr handles single values only: a sequence gives an empty text, not an error, whereas
    // ToString prints its elements.
    EXPECT_EQ(PfrToStr::ToStr(std::vector<int>{1}), L"");
}

}  // namespace

/*
 * Checks LexicalCast in both directions, from text to values and from values to text, and the
 * exact wording of its refusals. Wording is checked through FailureText, which catches the thrown
 * BadLexicalCast and returns its text; where only acceptance matters, LexicalCastOpt gives an
 * empty optional instead of throwing. The last test counts failures through an exception hook, to
 * show that the forms that do not throw to the caller still report them.
 */
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "ESS/ExceptionHook.h"
#include "Utils/LexicalCastV2.h"

namespace {

// The casts go by the enumerators' names, so renaming one changes the texts these tests must use.
// The enum's place in the unnamed namespace shows up in a failure text too.
enum class Mode { OK, Fail };

// The source is taken by reference to its deduced type, so a literal keeps its array type: "doom"
// is reported as char[5], four letters and the terminator. When nothing is thrown, a marker text
// comes back and the comparison fails readably.
template <class T, class S>
std::wstring FailureText(const S& src) {
    try {
        (void)LexicalCast<T>(src);
    } catch (const BadLexicalCast& e) {
        return e.Text();
    }
    return L"(no failure)";
}

const std::wstring c_boostReason = L"bad lexical cast: source type value could not be interpreted as target";

TEST(LexicalCast, FailureTextsNameBothTypesTheValueAndTheReason) {
    EXPECT_EQ(FailureText<int>("doom"), L"Can't cast 'char[5]' -> 'int', value 'doom': " + c_boostReason);
    // One more than the largest int, so the digits are fine and only the range is wrong.
    EXPECT_EQ(FailureText<int>(std::string("2147483648")),
              L"Can't cast 'std::string' -> 'int', value '2147483648': " + c_boostReason);
    EXPECT_EQ(FailureText<float>(std::wstring(L"doom")),
              L"Can't cast 'std::wstring' -> 'float', value 'doom': " + c_boostReason);
    EXPECT_EQ(FailureText<bool>(std::wstring(L"yes")),
              L"Can't cast 'std::wstring' -> 'bool', value 'yes': " + c_boostReason);
    // An enum is read by name only, so a number is refused, with a reason of its own.
    EXPECT_EQ(FailureText<Mode>(std::string("1")),
              L"Can't cast 'std::string' -> '(anonymousnamespace)::Mode', value '1': bad string for enum");
    // The value is shown decoded from UTF-8, and the type name has its spaces removed.
    EXPECT_EQ(FailureText<std::uint8_t>(std::string("\xC3\xA9t\xC3\xA9")),
              L"Can't cast 'std::string' -> 'unsignedchar', value '\u00E9t\u00E9': " + c_boostReason);
    // An empty source has no value to show, so this text carries neither types nor value.
    EXPECT_EQ(FailureText<int>(boost::optional<std::string>()), L"optional is null");
}

TEST(LexicalCast, WideEnumeratorNamesMatchOnWholeCharacters) {
    EXPECT_EQ(LexicalCast<Mode>(std::wstring(L"OK")), Mode::OK);
    EXPECT_EQ(LexicalCast<Mode>(L"Fail"), Mode::Fail);
    // Cut to their low bytes these characters would read "OK" and "Fail".
    for (const wchar_t* text : {L"\u014F\u014B", L"\U0001F04F\u014B", L"\u0146\u0161il"}) {
        // For instance, U+014F would be cut to 4F, the letter O, and U+014B to 4B, the letter K;
        // comparing whole characters keeps them apart.
        EXPECT_FALSE(LexicalCastOpt<Mode>(std::wstring(text)));
    }
}

TEST(LexicalCast, IntegerTextsFollowTheStrictRules) {
    // One optional sign and decimal digits are all that is taken: blanks on either side, hex,
    // exponents and a sign alone are refused.
    const std::pair<std::string, std::optional<int>> ints[] = {
        {"-2147483648", std::numeric_limits<int>::min()}, {"+17", 17}, {"0", 0},
        {"2147483648", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
        {"1e3", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}};
    for (const auto& [text, expected] : ints) EXPECT_EQ(LexicalCastOpt<int>(text), expected) << text;

    // Unsigned targets accept a minus sign and wrap around: 2^32 - 1 here, 2^64 - 1 below.
    EXPECT_EQ(LexicalCast<unsigned int>(std::string("-1")), 4294967295u);
    EXPECT_EQ(LexicalCast<std::uint64_t>(std::string("-1")), 18446744073709551615ull);
    // An 8-bit target is read as a character: "7" gives its code 55, and "55" is refused as two
    // characters.
    EXPECT_EQ(LexicalCast<std::uint8_t>(std::string("7")), 55);
    EXPECT_FALSE(LexicalCastOpt<std::uint8_t>(std::string("55")));
    EXPECT_EQ(LexicalCast<short>(std::string("-32768")), -32768);
    EXPECT_FALSE(LexicalCastOpt<short>(std::string("32768")));
}

// 16-bit targets read texts by the rules of the wider ones; texts that are no number, like
// "!00000", are refused without arithmetic that overflows on the way.
TEST(LexicalCast, SixteenBitIntegerTexts) {
    // For unsigned short the digits must fit into 65535 before the sign is applied, then the
    // result wraps: -32769 gives 65536 - 32769 = 32767 and -65535 gives 1, but -65536 is refused.
    // The slash and the colon are the neighbours of the digits in ASCII. The last text is built
    // with its length, so the null character stays part of it.
    const std::tuple<std::string, std::optional<short>, std::optional<unsigned short>> cases[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"+17", 17, 17},
        {"0000000000000000000042", 42, 42},
        {"32767", 32767, 32767},
        {"32768", std::nullopt, 32768},
        {"-32768", -32768, 32768},
        {"-32769", std::nullopt, 32767},
        {"65535", std::nullopt, 65535},
        {"-1", -1, 65535},
        {"-65535", std::nullopt, 1},
        {"65536", std::nullopt, std::nullopt},
        {"-65536", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"!00000", std::nullopt, std::nullopt},
        {"/0000", std::nullopt, std::nullopt},
        {"00000:", std::nullopt, std::nullopt},
        {"0000\x7F", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {std::string("1\0", 2), std::nullopt, std::nullopt},
    };
    for (const auto& [text, asShort, asUShort] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        // Widening byte by byte is enough because the texts in the table are all ASCII.
        const std::wstring wide(text.begin(), text.end());
        EXPECT_EQ(LexicalCastOpt<short>(text), asShort);
        EXPECT_EQ(LexicalCastOpt<short>(wide), asShort);
        EXPECT_EQ(LexicalCastOpt<unsigned short>(text), asUShort);
        EXPECT_EQ(LexicalCastOpt<unsigned short>(wide), asUShort);
    }
    // Cut to its low byte this character would read as the digit 1.
    EXPECT_FALSE(LexicalCastOpt<short>(std::wstring(L"\u01312")));
    EXPECT_EQ(FailureText<unsigned short>(std::string("!00000")),
              L"Can't cast 'std::string' -> 'unsignedshort', value '!00000': " + c_boostReason);
    EXPECT_EQ(FailureText<short>(L"70000"), L"Can't cast 'wchar_t[6]' -> 'short', value '70000': " + c_boostReason);
}

TEST(LexicalCast, FloatingPointTextsAcceptSpecialsAndRejectDanglingExponents) {
    // A NaN is unequal even to itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(LexicalCast<double>(std::string("NaN(1)"))));
    EXPECT_EQ(LexicalCast<double>(std::string("-Infinity")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(LexicalCast<float>(std::string("inf")), std::numeric_limits<float>::infinity());
    for (const char* bad : {"1e", "1E", "1+", "1-", " 1.5", "1.5 "}) EXPECT_FALSE(LexicalCastOpt<double>(bad)) << bad;
    // 0.25 is exact in binary, which allows the plain comparison.
    EXPECT_EQ(LexicalCast<double>(std::string("2.5e-1")), 0.25);
}

TEST(LexicalCast, ValuesToText) {
    EXPECT_EQ(LexicalCast<std::string>(1.5), "1.5");
    EXPECT_EQ(LexicalCast<std::string>(true), "1");
    EXPECT_EQ(LexicalCast<std::wstring>(false), L"0");
    // The directions differ for 8-bit values: writing gives the number 200, while reading takes
    // one character's code.
    EXPECT_EQ(LexicalCast<std::string>(std::uint8_t{200}), "200");
    EXPECT_EQ(LexicalCast<std::string>(std::atomic<std::uint64_t>{18446744073709551615ull}), "18446744073709551615");
    // A value outside the enumerators has no name and gives an empty text, not a failure.
    EXPECT_EQ(LexicalCast<std::string>(static_cast<Mode>(7)), "");
    EXPECT_EQ(LexicalCast<std::wstring>(Mode::Fail), L"Fail");
    EXPECT_EQ(LexicalCast<std::string>("copy"), "copy");
}

TEST(LexicalCast, EveryFailureReachesTheHooksEvenWhenADefaultIsReturned) {
    // The counter has to exist before the first cast, or its failure would be missed.
    ESS::ExceptionHookCounter<BadLexicalCast> counter;
    EXPECT_EQ(LexicalCast<int>("x", 3), 3);
    EXPECT_FALSE(LexicalCastOpt<int>(std::wstring(L"x")));
    EXPECT_FALSE(LexicalCast<std::optional<int>>("x"));
    EXPECT_EQ(LexicalCast<std::optional<int>>("x", 4), 4);
    EXPECT_EQ(LexicalCast<int>(boost::optional<std::string>(), 5), 5);
    // Five casts above, each failing once: returning a default or an empty optional does not hide
    // a failure, and a null source counts like a bad text.
    EXPECT_EQ(counter.getCounter(), 5);
}

}  // namespace

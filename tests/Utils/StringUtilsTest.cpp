/*
 * Checks text conversion between UTF-8, wide and UTF-16 text, along with trimming, case change,
 * padding and size formatting. The conversion tests compare variants that differ in what they do
 * with malformed input: drop it, keep the byte's value, or keep surrogates. Wide text is taken to
 * hold a whole code point in each wchar_t, so the tests rely on a platform where it has 32 bits.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <string>
#include <thread>

#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"

namespace {

TEST(StringConversion, Utf8AndWideRoundTripIncludingNonBmp) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"", L""},
        {"plain ascii", L"plain ascii"},
        {"h\xC3\xA9llo", L"h\u00E9llo"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80!", L"\U0001F600!"},
    };
    for (const auto& [utf8, wide] : cases) {
        EXPECT_EQ(Utils::Utf8ToWide(utf8), wide);
        // The Ansi functions are held to the same results as the UTF-8 ones, also outside ASCII.
        EXPECT_EQ(Utils::AnsiToWide(utf8), wide);
        EXPECT_EQ(Utils::WideToUtf8(wide), utf8);
        EXPECT_EQ(Utils::WideToAnsi(wide), utf8);
    }
}

TEST(StringConversion, MalformedUtf8IsSkipped) {
    // Only the malformed bytes vanish and the good text around them stays. Literals are split
    // after a hex escape where the next letter would otherwise be read as a further hex digit.
    const std::pair<std::string, std::wstring> cases[] = {
        {"a\xFF" "b", L"ab"},             // stray byte
        {"\xC0\xAF" "x", L"x"},           // overlong slash
        {"\xED\xA0\x80" "y", L"y"},       // encoded surrogate
        {"z\xE2\x82", L"z"},              // truncated at the end
        {"\x80\x80q", L"q"},              // lone continuation bytes
        {"\xF4\x90\x80\x80r", L"r"},      // past U+10FFFF
    };
    for (const auto& [utf8, wide] : cases) EXPECT_EQ(Utils::Utf8ToWide(utf8), wide);
}

TEST(StringConversion, WideSurrogatesArePairedOrSkipped) {
    // Two surrogates in separate wide characters, as UTF-16 would hold them, must still come out
    // as one four-byte sequence for U+1F600.
    const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(Utils::WideToUtf8(pair), "\xF0\x9F\x98\x80");
    // Neither half has its partner next to it, as the high one is followed by a letter and the low
    // one ends the text, so both are dropped.
    const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0xDC00)};
    EXPECT_EQ(Utils::WideToUtf8(lone), "ab");
    const std::wstring tooLarge = {L'c', static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(Utils::WideToUtf8(tooLarge), "c");
    // A range check made only against the upper limit on a signed value would let this through.
    const std::wstring negative = {L'd', static_cast<wchar_t>(-1), L'e'};  // wchar_t is signed here
    EXPECT_EQ(Utils::WideToUtf8(negative), "de");
}

// Long ASCII runs go through in blocks: a non-ASCII or malformed unit at any place of a
// run, inside a block, at its edges or in the tail after the last whole block, reads alike.
TEST(StringConversion, AnyPlaceInALongAsciiRunIsDecodedAlike) {
    const std::string run(40, 'a');
    const std::wstring wideRun(40, L'a');
    const std::wstring lone = {static_cast<wchar_t>(0xD800)};
    // The bound includes the size itself, so the inserted unit is also tried after the last
    // letter, 41 places in all.
    for (std::size_t at = 0; at <= run.size(); ++at) {
        SCOPED_TRACE(at);
        const auto utf8 = [&](const std::string& inner) { return run.substr(0, at) + inner + run.substr(at); };
        const auto wide = [&](const std::wstring& inner) { return wideRun.substr(0, at) + inner + wideRun.substr(at); };
        EXPECT_EQ(Utils::Utf8ToWide(utf8("\xC3\xA9\xF0\x9F\x98\x80")), wide(L"\u00E9\U0001F600"));
        EXPECT_EQ(Utils::WideToUtf8(wide(L"\u00E9\U0001F600")), utf8("\xC3\xA9\xF0\x9F\x98\x80"));
        // The same stray byte is dropped here but kept as U+00FF by CharToWide on the next line.
        EXPECT_EQ(Utils::Utf8ToWide(utf8("\xFF")), wideRun);
        EXPECT_EQ(Utils::CharToWide(utf8("\xFF")), wide(L"\u00FF"));
        EXPECT_EQ(Utils::WideToUtf8(wide(lone)), run);
        // A lone surrogate normally disappears. The surrogate-keeping pair of functions carries it
        // as three bytes, ED A0 80, and brings it back unchanged.
        EXPECT_EQ(Utils::WideToUtf8KeepingSurrogates(wide(lone)), utf8("\xED\xA0\x80"));
        EXPECT_EQ(Utils::Utf8KeepingSurrogatesToWide(utf8("\xED\xA0\x80")), wide(lone));
    }
}

TEST(StringConversion, Utf16IsCountedAndConvertedExplicitly) {
    EXPECT_EQ(Utils::WideToUtf16(L"a\U0001F600"), (std::u16string{u'a', 0xD83D, 0xDE00}));
    EXPECT_EQ(Utils::Utf16ToWide(std::u16string{u'a', 0xD83D, 0xDE00}), L"a\U0001F600");
    // A low surrogate with no high one before it is skipped.
    EXPECT_EQ(Utils::Utf16ToWide(std::u16string{0xDE00, u'b'}), L"b");
    // Counts UTF-16 units: 1 for the letter, 2 for the character beyond U+FFFF and 1 for the
    // accented letter.
    EXPECT_EQ(Utils::Utf16Length(L"a\U0001F600\u00E9"), 4u);
}

// The UTF-8 shortcuts give what the way through wide text gives, malformed and surrogate
// bytes included.
TEST(StringConversion, Utf8ShortcutsMatchTheWideWay) {
    // These texts serve all three shortcuts, so a new kind of malformed input added here is
    // checked against each of them.
    const std::string cases[] = {
        "",
        "plain ascii",
        "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80!",
        "a\xFF"
        "b\xC0\xAF"
        "c\xE2\x82",                   // stray, overlong, truncated
        "\x80\x80q\xF4\x90\x80\x80r",  // continuations, past U+10FFFF
        "x\xED\xA0\x80y",              // a lone high surrogate's form
        "\xED\xB8\x80\xED\xA0\xBD",    // low then high: two lone ones
        "\xED\xA0\xBD\xED\xB8\x80",    // high then low: a pair once wide
        std::string(40, 'a') + "\xC3\xA9" + std::string(20, 'b'),
    };
    for (const std::string& text : cases) {
        // PrintToString escapes the bytes, which keeps the trace readable for malformed text.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(Utils::ToValidUtf8(text), Utils::WideToUtf8(Utils::Utf8ToWide(text)));
        EXPECT_EQ(Utils::Utf8KeepingSurrogatesToUtf8(text),
                  Utils::WideToUtf8(Utils::Utf8KeepingSurrogatesToWide(text)));
        EXPECT_EQ(Utils::Utf16LengthOfUtf8(text), Utils::Utf16Length(Utils::Utf8ToWide(text)));
    }
    // Fixed results beside the comparisons above, which alone would pass if both ways were wrong
    // alike. The two three-byte surrogate forms join into one four-byte character.
    EXPECT_EQ(Utils::Utf8KeepingSurrogatesToUtf8("\xED\xA0\xBD\xED\xB8\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utils::Utf16LengthOfUtf8("a\xF0\x9F\x98\x80\xC3\xA9"), 4u);
}

TEST(StringTrim, RemovesOnlyBlanksTabsAndLineEnds) {
    EXPECT_EQ(Utils::Trim(std::string_view("\t a b \r\n")), "a b");
    EXPECT_EQ(Utils::Trim(std::string_view(" \t\r\n")), "");
    // Vertical tab and form feed are not trimmed, although isspace counts them as white space. The
    // no-break space below stays as well.
    EXPECT_EQ(Utils::Trim(std::string_view("\va\f")), "\va\f");
    EXPECT_EQ(Utils::Trim(std::wstring_view(L"\t a b \r\n")), L"a b");
    EXPECT_EQ(Utils::Trim(std::wstring_view(L"\u00A0x\u00A0")), L"\u00A0x\u00A0");
}

TEST(StringCase, AsciiUpperCaseReportsNonAscii) {
    bool ascii = false;
    EXPECT_EQ(Utils::StringUpCase(std::string("abc-xyz"), &ascii), "ABC-XYZ");
    EXPECT_TRUE(ascii);
    // Letters after the non-ASCII byte are still converted. The byte itself stays as it is, and
    // the flag goes from true to false.
    EXPECT_EQ(Utils::StringUpCase(std::string("a\xE4z"), &ascii), "A\xE4Z");
    EXPECT_FALSE(ascii);

    Testing::AssertionCatcher catcher;
    // The output must already have the input's size: the function refuses 2 characters for 3
    // instead of resizing.
    std::string shortOut(2, ' ');
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(Utils::StringUpCase(std::string("abc"), shortOut)); }),
              L"in.size() == out.size()");
    EXPECT_EQ(Utils::StringUpCase(std::wstring(L"abc")), L"ABC");
    EXPECT_EQ(Utils::StringLowCase(std::wstring(L"ABC")), L"abc");
}

TEST(StringCase, PrefixTestIgnoresCase) {
    EXPECT_TRUE(Utils::StartsWithNoCase("-PSN_0_12345", "-psn_"));
    // A text shorter than the prefix is no match, even though it agrees as far as it goes.
    EXPECT_FALSE(Utils::StartsWithNoCase("-ps", "-psn_"));
    EXPECT_TRUE(Utils::StartsWithNoCase("anything", ""));
    EXPECT_TRUE(Utils::StartsWithNoCase("-QmlJsDebugger=1", "-qmljsdebugger"));
}

TEST(StringPad, FillsUpToTheWidth) {
    EXPECT_EQ(Utils::PadRight("ab", 4, '.'), "ab..");
    // Text longer than the width is not cut, and a negative width counts as nothing to fill.
    EXPECT_EQ(Utils::PadRight("ab", 1, '.'), "ab");
    EXPECT_EQ(Utils::PadRight("ab", -1, '.'), "ab");
}

TEST(StringFormatSize, PrintsNumberAndUnitLetter) {
    struct Case {
        std::int64_t size, divisor;
        int precision;
        const char* expected;
    };
    // The size is divided until it is below the divisor or the unit P is reached: 1536 / 1024
    // gives 1.5K, while 2^60 has no larger unit and prints as 1024.0P. Sizes below the divisor get
    // neither decimals nor a unit.
    const Case cases[] = {
        {512, 1024, 1, "512"},
        {1023, 1024, 1, "1023"},
        {1536, 1024, 1, "1.5K"},
        {1048576, 1024, 1, "1.0M"},
        {std::int64_t(1) << 50, 1024, 1, "1.0P"},
        {std::int64_t(1) << 60, 1024, 1, "1024.0P"},
        {1500, 1000, 2, "1.50K"},
        {-5, 1024, 1, "-5"},
        {512 * 1024, 1024, 1, "512.0K"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utils::FormatSize(c.size, c.divisor, c.precision, "%1%%2%"), c.expected);
    // Formats naming fewer arguments than they get still print.
    EXPECT_EQ(Utils::FormatSize(2048, 1024, 1, "%1%"), "2.0");
    // The unit is empty for small sizes, so the blank from the format remains at the end.
    EXPECT_EQ(Utils::FormatSize(10, 1024, 1, "%1% %2%"), "10 ");
}

// Each test runs in a process of its own: here both threads format for the first time. Under
// ThreadSanitizer this catches a lazily filled cache that both of them would write.
TEST(StringFormatSize, TwoThreadsFormattingForTheFirstTimeAtOnce) {
    // Holds both threads until each has arrived, so that their first calls overlap as closely as
    // possible.
    std::barrier start(2);
    const auto run = [&start] {
        start.arrive_and_wait();
        for (int i = 0; i < 50; ++i) EXPECT_EQ(Utils::FormatSize(1536, 1024, 1, "%1% %2%B"), "1.5 KB");
    };
    std::thread first(run);
    std::thread second(run);
    first.join();
    second.join();
}

}  // namespace

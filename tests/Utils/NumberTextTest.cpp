/*
 * Pins down the conversions between numbers and text, decimal and hexadecimal, and the hex dump of
 * byte ranges. Most cases sit in tables of input and expected result, chosen at the edges: the
 * limits of 32-bit integers, one step beyond them, and buffers one byte too small. Conversions
 * into a caller's buffer report failure through their bool result, while the forms that return a
 * string assert instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Utils/HexDump.h"
#include "Utils/NumberText.h"

namespace {

// The width is a minimum for the whole text, sign included: -23 has three characters, so width 5
// adds two zeros. A text already longer than the width is not cut, and widths of 0 or below add
// nothing.
TEST(IntToString, CoversTheWholeRangeAndPadsTheWholeText) {
    const struct {
        int value;
        int width;
        std::string text;
    } cases[] = {
        {0, 1, "0"},
        {INT_MAX, 1, "2147483647"},
        {INT_MIN, 1, "-2147483648"},
        {-1, 1, "-1"},
        {7, 3, "007"},
        {-23, 5, "00-23"},  // zeros go in front of the sign
        {12345, 2, "12345"},
        {5, 0, "5"},
        {5, -4, "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::IntToString(c.value, c.width), c.text) << c.value;
}

TEST(IntToString, BufferFormNeedsElevenBytesAndRoomForTheText) {
    char buff[16] = "untouched";
    // The text "1" would fit easily, but a size below 11 is refused whatever the value. The buffer
    // must then keep its old content.
    EXPECT_FALSE(Utils::IntToString(1, buff, 10));
    EXPECT_STREQ(buff, "untouched");

    // Ten digits and the terminating zero make exactly 11 bytes. INT_MIN has a sign as well and
    // needs 12.
    EXPECT_TRUE(Utils::IntToString(INT_MAX, buff, 11));
    EXPECT_STREQ(buff, "2147483647");

    // Only the most negative value needs the twelfth byte.
    std::string before(buff);
    EXPECT_FALSE(Utils::IntToString(INT_MIN, buff, 11));
    EXPECT_EQ(std::string(buff), before);
    EXPECT_TRUE(Utils::IntToString(INT_MIN, buff, Utils::c_intTextBufferSize));
    EXPECT_STREQ(buff, "-2147483648");

    EXPECT_FALSE(Utils::IntToString(1, nullptr, 16));
}

TEST(StringToInt, AcceptsExactlyTheSigned32BitRange) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"007", true, 7},
        {"2147483648", false, 0},       // one past INT_MAX
        {"-2147483649", false, 0},      // one past INT_MIN
        {"4294967296", false, 0},       // would wrap to 0
        {"99999999999999999999", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"--1", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // Preset to a value that no case expects, so the check below proves that a failed
        // conversion writes 0 instead of leaving the variable alone.
        int value = 12345;
        EXPECT_EQ(Utils::StringToInt(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        value = 12345;
        EXPECT_EQ(Utils::StringToInt(std::string(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    int value = 1;
    EXPECT_FALSE(Utils::StringToInt(static_cast<const char*>(nullptr), value));
    EXPECT_EQ(value, 0);
    // The explicit length 4 keeps the zero byte inside the string. The conversion must look at the
    // full length and fail, not stop at the zero and return 12.
    EXPECT_FALSE(Utils::StringToInt(std::string("12\0" "3", 4), value));
}

// A positive digit count reads exactly that many digits and ignores what follows, so "12345678zz"
// with count 8 succeeds. The prefix is not counted: "0x17z" with count 2 gives 0x17.
TEST(HexStringToInt, ReadsUpToEightDigitsOfEitherCase) {
    const struct {
        const char* text;
        bool prefix;
        int digits;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"80ffBeda", false, 0, true, 0x80FFBEDAu},
        {"FFFFFFFF", false, 0, true, 0xFFFFFFFFu},
        {"000000001", false, 0, false, 0},   // a ninth digit, even a zero
        {"123456789", false, 0, false, 0},
        {"0x80ffBeda", true, 0, true, 0x80FFBEDAu},
        {"0X1", true, 0, false, 0},          // lower-case x only
        {"0x", true, 0, false, 0},
        {"12345678zz", false, 8, true, 0x12345678u},
        {"123456789", false, 9, false, 0},   // a count above 8 can never be met
        {"0x17z", true, 2, true, 0x17u},
        {"1", false, -3, true, 0x1u},        // a count of 0 or less reads to the end
    };
    for (const auto& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(Utils::HexStringToInt(c.text, value, c.prefix, c.digits), c.ok) << c.text;
        // The output is compared on success only; these cases promise nothing about it after a
        // failure.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    std::uint32_t u = 0;
    EXPECT_FALSE(Utils::HexStringToInt(static_cast<const char*>(nullptr), u));
    EXPECT_TRUE(Utils::HexStringToInt(std::string("0xabc"), u, true));
    EXPECT_EQ(u, 0xABCu);
    EXPECT_FALSE(Utils::HexStringToInt(std::string("ab\0c", 4), u));

    // The signed form keeps the bit pattern.
    int i = 0;
    // 0x80ffbeda is above INT_MAX, so the signed result is negative. Casting it back to unsigned
    // must give the same bits.
    EXPECT_TRUE(Utils::HexStringToInt("80ffBeda", i));
    EXPECT_EQ(static_cast<std::uint32_t>(i), 0x80FFBEDAu);
}

// The size check assumes the longest text, even for the value 1: eight digits and the terminator
// need 9 bytes, and the prefix raises that to 11. The minimum byte count must lie between 0 and 4.
TEST(IntToHexString, BufferSizeAndByteCountLimits) {
    char buff[16];
    EXPECT_TRUE(Utils::IntToHexString(0xFFFFFFFF, buff, 9, false, 0));
    EXPECT_STREQ(buff, "ffffffff");
    EXPECT_FALSE(Utils::IntToHexString(0x1, buff, 8, false, 0));
    EXPECT_TRUE(Utils::IntToHexString(0xFFFFFFFF, buff, 11, true, 4));
    EXPECT_STREQ(buff, "0xffffffff");
    EXPECT_FALSE(Utils::IntToHexString(0x1, buff, 10, true, 0));
    EXPECT_FALSE(Utils::IntToHexString(0x1, buff, sizeof(buff), false, -1));
    EXPECT_FALSE(Utils::IntToHexString(0x1, buff, sizeof(buff), false, 5));
    EXPECT_EQ(Utils::IntToHexString(0x80FFBEDA, false, 4), "80ffbeda");

    Testing::AssertionCatcher catcher;
    // The string form hands its arguments to the buffer form and asserts on the result, so a byte
    // count of 10 shows up as the text of that inner call.
    EXPECT_EQ(catcher.Catch([] { Utils::IntToHexString(0xABCD, false, 10); }),
              L"IntToHexString(value, buff, sizeof(buff), add0xPrefix, minAddBytes)");
}

// The marker is added only when bytes were left out: a limit of 2 for 4 bytes cuts, a limit of 4
// does not. Old content of the output string is replaced, also by an empty dump.
TEST(DumpToHexString, LimitsAndMarkers) {
    const unsigned char bytes[] = {0x00, 0x01, 0xAB, 0xFF};
    std::string out = "stale";
    Utils::DumpToHexString(bytes, 4, out, 2, "[cut]");
    EXPECT_EQ(out, "00 01 [cut]");
    Utils::DumpToHexString(bytes, 4, out, 4, "[cut]");
    EXPECT_EQ(out, "00 01 ab ff");
    Utils::DumpToHexString(bytes, 0, out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Utils::DumpToHexString(bytes, 4, 3), "00 01 ab (...)");

    out = "stale";
    Utils::DumpToHexString(std::vector<unsigned char>(), out);
    EXPECT_EQ(out, "");

    Testing::AssertionCatcher catcher;
    // The null pointer is refused even though the length is 0 and nothing would be read.
    EXPECT_EQ(catcher.Catch([&] { Utils::DumpToHexString(nullptr, 0, out); }), L"pData != 0");
}

}  // namespace

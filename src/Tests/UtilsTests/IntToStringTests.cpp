// Built-in check of number text: decimal and hexadecimal formatting into buffers and
// strings, hex dumps, parsing of decimal and hexadecimal text, and booleans from text.

#include <cstdint>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/CheckedBool.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/BoolFromStr.h"
#include "Utils/HexDump.h"
#include "Utils/NumberText.h"
#include "Utils/StringUtils.h"

namespace {

using Utils::HexStringToInt;
using Utils::IntToHexString;
using Utils::IntToString;
using UtilsTests::BoolFromStr;

// The buffer form reports through its bool whether the text fitted, while the string form returns
// the text itself. Buffers are compared through std::string(buff), which reads up to the
// terminating zero, so these checks also prove that the terminator was written.
void IntToStringTest() {
    {
        const int num = -23;
        char buff[16];
        TUT_ASSERT(IntToString(num, buff, sizeof(buff)));
        TUT_ASSERT(std::string(buff) == "-23");
        TUT_ASSERT(IntToString(num) == "-23");
    }
    {
        const int num = 1234;
        // "1234" takes four digits and a terminator, five chars in total, so a buffer of two must
        // be refused with false.
        char buff[2];
        TUT_ASSERT(!IntToString(num, buff, sizeof(buff)));
    }
    {
        const int num = 2;
        char buff[16];
        TUT_ASSERT(IntToString(num, buff, sizeof(buff)));
        TUT_ASSERT(std::string(buff) == "2");
        TUT_ASSERT(IntToString(num) == "2");
    }
    {
        const int num = 22;
        TUT_ASSERT(IntToString(num) == "22");
        // The second argument is a minimum width filled with leading zeros: 22 already has two
        // digits and stays "22", while a width of 4 gives "0022".
        TUT_ASSERT(IntToString(num, 2) == "22");
        TUT_ASSERT(IntToString(num, 4) == "0022");
    }
}

// The last argument is the least number of bytes to show, two digits for each, and the bool before
// it puts "0x" in front. Digits are expected in lower case, so a change to upper case fails here.
void IntToHexStringTest() {
    {
        char buff[16];
        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), false, 2));
        TUT_ASSERT(std::string(buff) == "abcd");
    }
    {
        char buff[2];
        // Four digits and the terminator need five chars; two are too few, so the call must return
        // false.
        TUT_ASSERT(!IntToHexString(0xABCD, buff, sizeof(buff), false, 2));
    }
    {
        char buff[18];
        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), false, 2));
        TUT_ASSERT(std::string(buff) == "abcd");
    }
    {
        char buff[16];
        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), false, 2));
        TUT_ASSERT(std::string(buff) == "abcd");
        TUT_ASSERT(IntToHexString(0xABCD, false, 2) == "abcd");

        // The prefix takes room on top of the digits: "0xabcd" and its terminator use 7 of the 16
        // chars.
        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), true, 2));
        TUT_ASSERT(std::string(buff) == "0xabcd");
        TUT_ASSERT(IntToHexString(0xABCD, true, 2) == "0xabcd");

        // One byte means two digits, so the single digit of 0xA is padded to "0a" after the
        // prefix.
        TUT_ASSERT(IntToHexString(0xA, buff, sizeof(buff), true , 1));
        TUT_ASSERT(std::string(buff) == "0x0a");
        TUT_ASSERT(IntToHexString(0xA, true, 1) == "0x0a");

        // A minimum of 0 bytes turns padding off, and a lone digit is then allowed.
        TUT_ASSERT(IntToHexString(0x1, false, 0) == "1");

        // Padding counts against the buffer: 10 bytes ask for 20 digits, more than the 16 chars
        // available, so the call fails although the value alone would fit.
        TUT_ASSERT(!IntToHexString(0xABCD, buff, sizeof(buff), false, 10));

        // The byte count is a lower limit and never cuts digits off: 1 byte asks for two, but the
        // four of 0xABCD are kept.
        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), false, 1));
        TUT_ASSERT(std::string(buff) == "abcd");
        TUT_ASSERT(IntToHexString(0xABCD, false, 1) == "abcd");

        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), false, 2));
        TUT_ASSERT(std::string(buff) == "abcd");
        TUT_ASSERT(IntToHexString(0xABCD, false, 2) == "abcd");

        // 3 bytes make six digits, so two zeros go before "abcd".
        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), false, 3));
        TUT_ASSERT(std::string(buff) == "00abcd");
        TUT_ASSERT(IntToHexString(0xABCD, false, 3) == "00abcd");

        TUT_ASSERT(IntToHexString(0xABCD, buff, sizeof(buff), false, 4));
        TUT_ASSERT(std::string(buff) == "0000abcd");
        TUT_ASSERT(IntToHexString(0xABCD, false, 4) == "0000abcd");

        TUT_ASSERT(IntToHexString(0xA, buff, sizeof(buff), false, 1));
        TUT_ASSERT(std::string(buff) == "0a");
        TUT_ASSERT(IntToHexString(0xA, false, 1) == "0a");
    }
    // Zero still yields one digit when no padding is asked for, not an empty text.
    TUT_ASSERT(IntToHexString(0x0, false, 0) == "0");
    TUT_ASSERT(IntToHexString(0x0, true, 0) == "0x0");
    TUT_ASSERT(IntToHexString(0x0, false, 1) == "00");
    TUT_ASSERT(IntToHexString(0x0, true, 1) == "0x00");
    // Five digits stay five: the result is padded up to the minimum of two but not rounded up to
    // whole bytes.
    TUT_ASSERT(IntToHexString(0x10001, false, 1) == "10001");
    TUT_ASSERT(IntToHexString(0x10001, true, 1) == "0x10001");
    // With its top bit set the value must still be formatted as unsigned, giving eight digits and
    // no sign.
    TUT_ASSERT(IntToHexString(0xffffffff, false, 1) == "ffffffff");
    TUT_ASSERT(IntToHexString(0xffffffff, true, 1) == "0xffffffff");
}

// Bytes come out in memory order as two lower-case digits, with one space between neighbours and
// none at the end.
void DumpToHexStringTest() {
    {
        const unsigned char bytes[] = {0x00, 0x01, 0x02, 0x03};
        std::string str;
        Utils::DumpToHexString(bytes, sizeof(bytes), str);
        TUT_ASSERT(str == "00 01 02 03");
    }
    {
        std::vector<unsigned char> bytes;
        bytes.push_back(5);
        bytes.push_back(15);
        bytes.push_back(25);
        std::string str;
        // The vector form needs no separate size. 15 must keep its leading zero as "0f", and 25 is
        // 1 * 16 + 9, so "19".
        Utils::DumpToHexString(bytes, str);
        TUT_ASSERT(str == "05 0f 19");
    }
}

// The bool tells whether the text was a number and i receives the value, so i is compared only
// after a success. The same four texts go through the char pointer and the std::string forms,
// which must agree.
void TestStringToInt() {
    int i = 0;
    // A leading digit is not enough, as the rest of the text must be numeric too; a sign without
    // digits fails as well.
    TUT_ASSERT(Utils::StringToInt("8klsdfj", i) == false);
    TUT_ASSERT(Utils::StringToInt("-", i) == false);
    TUT_ASSERT(Utils::StringToInt("-122", i) == true && i == -122);
    TUT_ASSERT(Utils::StringToInt("442", i) == true && i == 442);

    TUT_ASSERT(Utils::StringToInt(std::string("8klsdfj"), i) == false);
    TUT_ASSERT(Utils::StringToInt(std::string("-"), i) == false);
    TUT_ASSERT(Utils::StringToInt(std::string("-122"), i) == true && i == -122);
    TUT_ASSERT(Utils::StringToInt(std::string("442"), i) == true && i == 442);
}

void HexStringToIntTest() {
    std::uint32_t i = 0;
    TUT_ASSERT(HexStringToInt("a", i) && i == 0xa);
    TUT_ASSERT(HexStringToInt("a0", i) && i == 0xa0);
    // Both letter cases may be mixed, and the value is above the largest signed 32-bit number,
    // hence the unsigned target.
    TUT_ASSERT(HexStringToInt("80ffBeda", i) && i == 0x80FFBEDA);
    TUT_ASSERT(HexStringToInt("79", i) && i == 0x79);
    // Rejected are a letter past f, an empty text, and valid digits followed by a bad one.
    TUT_ASSERT(HexStringToInt("h", i) == false);
    TUT_ASSERT(HexStringToInt("", i) == false);
    TUT_ASSERT(HexStringToInt("17z", i) == false);

    bool with0xPrefix = false;
    // The last argument is how many characters to read. Four are more than "17a" has, so that
    // fails; two read only "17" of "17z", so the bad letter is not reached and the result is 0x17.
    TUT_ASSERT(HexStringToInt("17a", i, with0xPrefix, 4) == false);
    TUT_ASSERT(HexStringToInt("17z", i, with0xPrefix, 2) && i == 0x17);

    with0xPrefix = true;
    // With the prefix demanded, the text must start with the full "0x" and have at least one digit
    // after it; bare digits, "xa" and "0x" alone are refused.
    TUT_ASSERT(!HexStringToInt("a", i, with0xPrefix));
    TUT_ASSERT(!HexStringToInt("0a", i, with0xPrefix));
    TUT_ASSERT(!HexStringToInt("xa", i, with0xPrefix));
    TUT_ASSERT(!HexStringToInt("0x", i, with0xPrefix));
    TUT_ASSERT(HexStringToInt("0xA", i, with0xPrefix) && i == 0xA);
    TUT_ASSERT(HexStringToInt("0x0A", i, with0xPrefix) && i == 0x0A);
}

// Fills in the second argument, the extra text for the error, which a check of valid input does
// not need.
bool BoolFromStrThrowable(const std::wstring& text) { return Utils::BoolFromStrThrowable(text, std::wstring()); }

// Covers digits, single letters and whole words in differing letter case, from narrow and wide
// text. The star reads the parsed value, which is what gets compared.
void BoolTextTest() {
    TUT_ASSERT(*BoolFromStr("0") == false);
    TUT_ASSERT(*BoolFromStr("1") == true);
    TUT_ASSERT(*BoolFromStr("T") == true);
    TUT_ASSERT(*BoolFromStr("F") == false);
    TUT_ASSERT(*BoolFromStr("FALSE") == false);
    TUT_ASSERT(*BoolFromStr("True") == true);
    TUT_ASSERT(*BoolFromStr(L"TRUE") == true);
    TUT_ASSERT(*BoolFromStr(L"False") == false);
    TUT_ASSERT(BoolFromStrThrowable(L"1") == true);

    bool wasException = false;
    // "ttTrue" ends in a valid word but must be refused as a whole. The flag is set only in the
    // handler, so a call that returns normally fails the assertion below. ToString is called to
    // run the building of the error text as well.
    try {
        Utils::BoolFromStrThrowable(Utils::CharToWide("ttTrue"), Utils::CharToWide("some extra info"));
    } catch (const ESS::Exception& e) {
        (void)e.ToString();
        wasException = true;
    }
    TUT_ASSERT(wasException);
}

}  // namespace

namespace UtilsTests {

// The parts share no state, so their order is free.
void IntToStrTest() {
    IntToStringTest();
    IntToHexStringTest();
    DumpToHexStringTest();
    TestStringToInt();
    HexStringToIntTest();
    BoolTextTest();
}

}  // namespace UtilsTests

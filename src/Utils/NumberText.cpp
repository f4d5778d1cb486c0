/*
 * Converts 32-bit integers to and from hexadecimal and decimal text. The writers collect digits
 * least significant first in a local array and copy them out reversed once the size checks have
 * passed; the readers accumulate in unsigned arithmetic, most significant digit first. The string
 * overloads delegate to the pointer ones, and the signed hexadecimal readers to the unsigned ones.
 */
#include "Utils/NumberText.h"

#include <cstring>

#include "ESS/Assert.h"

namespace Utils {

namespace {

constexpr char c_hexDigits[] = "0123456789abcdef";
constexpr int c_maxHexDigits = 8;
constexpr std::size_t c_minIntBufferSize = 11;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool IntToHexString(std::uint32_t value, char* buff, std::size_t buffSize, bool add0xPrefix, int minAddBytes) {
    // Sized for the longest text rather than for value: 8 digits, the terminator and 2 for the
    // prefix, so even 0 needs 9 bytes.
    const std::size_t required = c_maxHexDigits + 1 + (add0xPrefix ? 2 : 0);
    if (buff == nullptr || buffSize < required) return false;
    // The cast turns a negative count into a huge one, so one comparison rejects both ends; at
    // most 4 keeps the padding within the 8 digits.
    if (static_cast<unsigned>(minAddBytes) > 4) return false;

    char digits[c_maxHexDigits];
    int count = 0;
    // Runs at least once, so 0 still yields a digit. For 0x1a3 with minAddBytes 2 the array
    // becomes '3', 'a', '1', '0' and is written as 01a3.
    do {
        digits[count++] = c_hexDigits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    while (count < 2 * minAddBytes) digits[count++] = '0';

    char* p = buff;
    if (add0xPrefix) {
        *p++ = '0';
        *p++ = 'x';
    }
    while (count > 0) *p++ = digits[--count];
    *p = '\0';
    return true;
}

std::string IntToHexString(std::uint32_t value, bool add0xPrefix, int minAddBytes) {
    char buff[c_maxHexDigits + 3];
    ESS_ASSERT(IntToHexString(value, buff, sizeof(buff), add0xPrefix, minAddBytes));
    return buff;
}

bool HexStringToInt(const char* str, std::uint32_t& value, bool with0xPrefix, int digits) {
    if (str == nullptr || *str == '\0') return false;
    if (with0xPrefix) {
        if (str[0] != '0' || str[1] != 'x' || str[2] == '\0') return false;
        str += 2;
    }
    value = 0;
    int read = 0;
    for (;; ++str) {
        // Tested before the terminator, so text after the requested digits is not looked at: with
        // digits 4, "12ab;" succeeds as 0x12ab, while "12" ends early and fails.
        if (digits > 0 && read == digits) return true;
        if (*str == '\0') return digits <= 0;
        const int d = HexDigitValue(*str);
        // A ninth digit is refused before the shift could push the first one out.
        if (d < 0 || read == c_maxHexDigits) return false;
        value = (value << 4) | static_cast<std::uint32_t>(d);
        ++read;
    }
}

bool HexStringToInt(const std::string& str, std::uint32_t& value, bool with0xPrefix) {
    // An embedded zero would end the text early; such a text is no number.
    if (str.find('\0') != std::string::npos) return false;
    return HexStringToInt(str.c_str(), value, with0xPrefix, 0);
}

bool HexStringToInt(const char* str, int& value, bool with0xPrefix, int digits) {
    // The unsigned form can return before it stores anything; starting at 0 gives value a defined
    // result then too.
    std::uint32_t u = 0;
    const bool ok = HexStringToInt(str, u, with0xPrefix, digits);
    value = static_cast<int>(u);
    return ok;
}

bool HexStringToInt(const std::string& str, int& value, bool with0xPrefix) {
    std::uint32_t u = 0;
    const bool ok = HexStringToInt(str, u, with0xPrefix);
    value = static_cast<int>(u);
    return ok;
}

bool IntToString(int value, char* buff, std::size_t buffSize) {
    if (buff == nullptr || buffSize < c_minIntBufferSize) return false;

    // The magnitude as unsigned, so INT_MIN needs no special case.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    const std::size_t length = count + (value < 0 ? 1 : 0);
    // A sign with ten digits, such as -1000000000, takes 12 bytes, so a size of 11 passes the
    // first check but not this one.
    if (buffSize < length + 1) return false;

    char* p = buff;
    if (value < 0) *p++ = '-';
    while (count > 0) *p++ = digits[--count];
    *p = '\0';
    return true;
}

std::string IntToString(int value, int minWidth) {
    char buff[c_intTextBufferSize];
    const bool ok = IntToString(value, buff, sizeof(buff));
    ESS_ASSERT(ok);
    std::string text(buff);
    // The width counts the sign: -5 with minWidth 4 gives 00-5.
    if (minWidth > 0 && text.size() < static_cast<std::size_t>(minWidth))
        text.insert(0, static_cast<std::size_t>(minWidth) - text.size(), '0');
    return text;
}

bool StringToInt(const char* str, int& value) {
    value = 0;
    if (str == nullptr || *str == '\0') return false;

    const bool negative = *str == '-';
    if (negative) ++str;
    if (*str == '\0') return false;

    // Accumulate the magnitude unsigned; the limit differs by one for negative values.
    const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    std::uint32_t magnitude = 0;
    for (; *str != '\0'; ++str) {
        if (*str < '0' || *str > '9') return false;
        const auto digit = static_cast<std::uint32_t>(*str - '0');
        // Tests magnitude * 10 + digit against the limit without computing it, since it could
        // wrap. After 214748364 a 7 passes, as 2147483640 / 10 is 214748364; an 8 gives 214748363
        // and fails, unless the text is negative.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? static_cast<int>(0u - magnitude) : static_cast<int>(magnitude);
    return true;
}

bool StringToInt(const std::string& str, int& value) {
    if (str.find('\0') != std::string::npos) {
        value = 0;
        return false;
    }
    return StringToInt(str.c_str(), value);
}

}  // namespace Utils

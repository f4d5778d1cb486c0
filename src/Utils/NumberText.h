#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {

// Lower-case hexadecimal text of value: as many digits as the value needs (at least one),
// zero-padded to 2 * minAddBytes digits, "0x" in front when asked. The buffer form fails
// (false, buffer untouched) when the buffer is shorter than 9 bytes (11 with the prefix)
// or minAddBytes is outside 0..4. The string form asserts on a bad minAddBytes.
[[nodiscard]] bool IntToHexString(std::uint32_t value, char* buff, std::size_t buffSize, bool add0xPrefix, int minAddBytes);
std::string IntToHexString(std::uint32_t value, bool add0xPrefix = false, int minAddBytes = 0);

// Reads hexadecimal digits (either case), most significant first, into value.
// with0xPrefix: the text must start with "0x" and have something after it.
// digits > 0: succeeds once that many digits were read, whatever follows; otherwise the
// whole text must be digits. More than 8 digits, any other character, a null or empty
// text fail. On failure value holds the digits read so far.
[[nodiscard]] bool HexStringToInt(const char* str, std::uint32_t& value, bool with0xPrefix = false, int digits = 0);
[[nodiscard]] bool HexStringToInt(const std::string& str, std::uint32_t& value, bool with0xPrefix = false);
// The same, storing the 32-bit pattern in a signed int.
[[nodiscard]] bool HexStringToInt(const char* str, int& value, bool with0xPrefix = false, int digits = 0);
[[nodiscard]] bool HexStringToInt(const std::string& str, int& value, bool with0xPrefix = false);

// Size of a buffer that holds any int as decimal text with its terminator ("-2147483648").
inline constexpr std::size_t c_intTextBufferSize = 12;

// Decimal text of value into buff; false without writing when buffSize is below 11 or
// below the text and its terminator (only INT_MIN needs 12).
[[nodiscard]] bool IntToString(int value, char* buff, std::size_t buffSize);
// Decimal text, "0" put in front of the whole text (sign included) up to minWidth.
std::string IntToString(int value, int minWidth = 1);

// An optional "-" then decimal digits up to the end; the value must fit a signed 32-bit
// int. value is 0 on any failure.
[[nodiscard]] bool StringToInt(const char* str, int& value);
[[nodiscard]] bool StringToInt(const std::string& str, int& value);

}  // namespace Utils

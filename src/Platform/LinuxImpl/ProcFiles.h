#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Win32::details {

// The whole contents of a (/proc) file; nothing with errno set when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The value of "<key>:" in a /proc/<pid>/status text, without the leading blanks.
std::optional<std::string_view> StatusField(std::string_view statusText, std::string_view key);

// The value of NAME in a NUL-separated environment block (as /proc/<pid>/environ holds it).
std::optional<std::string_view> EnvironValue(std::string_view environ, std::string_view name);

// A whole unsigned decimal number (no sign, no blanks) that fits 32 bits.
std::optional<std::uint32_t> ParseUint32(std::string_view text);

}  // namespace Win32::details

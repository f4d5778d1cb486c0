#pragma once

#include <string>
#include <string_view>

namespace ObWebSock::details {

// The text of a received text message; invalid UTF-8 sequences are left out and
// reported through allValid (false when anything was left out).
std::wstring DecodeTextMessage(std::string_view utf8, bool& allValid);

}  // namespace ObWebSock::details

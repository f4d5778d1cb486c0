#pragma once

#include <string>
#include <string_view>

#include "ObWebSock/WsData.h"

namespace ObWebSock::details {

// The text of a received text message; invalid UTF-8 sequences are left out and
// reported through allValid (false when anything was left out).
std::wstring DecodeTextMessage(std::string_view utf8, bool& allValid);

// A received text message: its UTF-8 bytes as they came when they are valid (the usual
// case; the wide text is made only for an owner that asks for it), else the text
// DecodeTextMessage gives. allValid as there.
// The message holds charge until its last copy is gone.
WsData TextMessageOf(std::string_view utf8, bool& allValid, ReadBudget::Charge charge = {});
// The same for the bytes of a message read whole into a string of its own: moved, not copied.
WsData TextMessageOf(std::string&& utf8, bool& allValid, ReadBudget::Charge charge);

}  // namespace ObWebSock::details

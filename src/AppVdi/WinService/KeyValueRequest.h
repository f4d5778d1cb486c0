#pragma once

// One request frame of the key-value protocol read into its parts: a JSON object with
// "command" ("write", "read" or "status", exact case), "key" and "value" (read as text, at
// most c_maxTextUnits UTF-16 units) and an optional "timeToLiveSec" (an integer number, or a
// string holding a decimal integer, within int). Other members are ignored.

#include <cstddef>
#include <optional>
#include <string>

#include "ObWebSock/WsData.h"

namespace AppVdi::WinService {

enum class KvCommand { None, Write, Read, Status };

struct KeyValueRequest {
    static constexpr std::size_t c_maxTextUnits = 1024;
    // The largest request frame read: a key and a value of c_maxTextUnits each, every unit
    // written as a six-byte "\uXXXX" escape, with room to spare for the member names, a time
    // to live and spacing (16 KiB).
    static constexpr std::size_t c_maxRequestBytes = 2 * c_maxTextUnits * 6 + 4096;

    KvCommand m_command = KvCommand::None;
    std::optional<std::wstring> m_key;
    std::optional<std::wstring> m_value;
    std::optional<int> m_ttlSec;
};

// Reads the frame into request, member by member in the protocol's order ("write": time to
// live, value, key), so that a failure leaves what was read before it. Throws a
// std::exception whose message is the reply's error text: "recv binary data", the JSON
// reader's texts (bad text, missing member, conversion), "string is too long!", "unknown
// command", the lexical cast's text for a time to live that is no int.
void ReadKeyValueRequest(const ObWebSock::WsData& frame, KeyValueRequest& request);

// For the logs: the frame's size, the command, the key and the value's length; never the
// value or the frame's text.
std::wstring RequestLogText(const ObWebSock::WsData& frame, const KeyValueRequest& request);

}  // namespace AppVdi::WinService

/*
 * Turns one WebSocket frame into a command with its arguments, and describes the same frame for
 * the log. The reader fills the caller's request as it goes and reports failure only by throwing,
 * so the parts already read stay there for the log text. The command decides which other members
 * are looked at: a status request carrying a key leaves the key unset.
 */
#include "AppVdi/WinService/KeyValueRequest.h"

#include <cstdint>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "AppVdi/WinService/KeyValueGroup.h"
#include "ESS/Raise.h"
#include "Utils/JsonNode.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

namespace {

// The member, or KvError with the JSON reader's own missing-member text. Asked first
// rather than through the reader's lookup, whose error would be traced by the exception
// log, and its text holds the whole request, values included.
const Utils::JsonNode& Member(const Utils::JsonNode& root, const std::wstring& name) {
    // With duplicate names the first child wins.
    for (const Utils::JsonNode& child : root.Children()) {
        if (child.Name() == name) return child;
    }
    // The reader's text passes through UTF-8, which drops lone surrogates.
    ESS_THROW(KvError, Utils::Utf8ToWide("Node \"" + Utils::WideToUtf8(name) +
                                         "\" does not exist.\nParent node: " + Utils::WideToUtf8(root.ToString())));
}

std::wstring BoundedText(const Utils::JsonNode& root, const std::wstring& name) {
    std::wstring text = Member(root, name).ValueToString();
    // Exactly 1024 units pass and 1025 throw; a character outside the basic plane counts as two.
    if (Utils::Utf16Length(text) > KeyValueRequest::c_maxTextUnits) ESS_THROW(KvError, L"string is too long!");
    return text;
}

int TimeToLive(const Utils::JsonNode& node) {
    if (node.IsString()) return LexicalCast<int>(node.ValueToString());
    const std::int64_t value = node.AsInt();
    // The checked cast refuses what a plain narrowing would wrap: 4294967297 throws instead of
    // becoming 1.
    return LexicalCast<int>(value);
}

}  // namespace

void ReadKeyValueRequest(const ObWebSock::WsData& frame, KeyValueRequest& request) {
    if (!frame.IsText()) ESS_THROW(KvError, L"recv binary data");
    const Utils::JsonNode root(frame.GetTextMessage());
    const std::wstring command = Member(root, L"command").ValueToString();
    if (command == L"write") {
        // Set before the arguments are read, so that a write failing on one of them is still
        // logged as a write.
        request.m_command = KvCommand::Write;
        for (const Utils::JsonNode& child : root.Children()) {
            // Searched by hand because Member throws when a name is absent, and this one may be.
            if (child.Name() == L"timeToLiveSec") {
                request.m_ttlSec = TimeToLive(child);
                break;
            }
        }
        request.m_value = BoundedText(root, L"value");
        request.m_key = BoundedText(root, L"key");
    } else if (command == L"read") {
        request.m_command = KvCommand::Read;
        request.m_key = BoundedText(root, L"key");
    } else if (command == L"status") {
        request.m_command = KvCommand::Status;
    } else {
        ESS_THROW(KvError, L"unknown command");
    }
}

std::wstring RequestLogText(const ObWebSock::WsData& frame, const KeyValueRequest& request) {
    std::wstring text = frame.IsText() ? fmt::format(L"text <{} chars>", frame.GetTextMessage().size())
                                       : fmt::format(L"binary <{} bytes>", frame.GetBinaryData().Size());
    // Indexed by the value of KvCommand, so the order must follow the enum (Read is 2, "read"); a
    // new command needs its entry here, or the index runs past the end.
    static constexpr const wchar_t* c_names[] = {L"", L"write", L"read", L"status"};
    if (request.m_command != KvCommand::None)
        text += fmt::format(L"; {}", c_names[static_cast<int>(request.m_command)]);
    // Unset parts are skipped: a write with a time to live of 60 and a value too long ends in ";
    // write; timeToLiveSec 60".
    if (request.m_key) text += fmt::format(L"; key '{}'", *request.m_key);
    if (request.m_value) text += fmt::format(L"; value <{} chars>", request.m_value->size());
    if (request.m_ttlSec) text += fmt::format(L"; timeToLiveSec {}", *request.m_ttlSec);
    return text;
}

}  // namespace AppVdi::WinService

/*
 * Turns the console client's arguments into a request text and waiting flags, and interprets the
 * replies that come back. The functions share no state: the plan is made from the arguments alone,
 * and the two reply readers work on the received text. A wrong argument count throws, while an
 * unknown command gives an empty result, so a caller can tell them apart.
 */
#include "AppVdi/WinService/KeyValueClientPlan.h"

#include <algorithm>
#include <exception>

#include "AppVdi/WinService/KeyValueService.h"
#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "Utils/JsonNode.h"
#include "Utils/JsonObject.h"
#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

namespace {

void CheckCount(const std::vector<std::wstring>& args, std::size_t least, std::size_t most) {
    // The command itself is not counted: READ with a key has size 2 and count 1. An empty args
    // would wrap round here, which the caller's assertion rules out.
    const std::size_t count = args.size() - 1;
    if (count < least || count > most) ESS_THROW(KvUsageError, L"bad args count");
}

}  // namespace

std::optional<KeyValueClientPlan> MakeKeyValueClientPlan(const std::vector<std::wstring>& args) {
    ESS_ASSERT(!args.empty());
    const std::wstring command = Utils::StringUpCase(args[0]);
    KeyValueClientPlan plan;
    Utils::JsonObject request;
    if (command == L"READ") {
        CheckCount(args, 1, 1);
        request.Add(L"command", L"read");
        request.Add(L"key", args[1]);
    } else if (command == L"WRITE") {
        CheckCount(args, 2, 3);
        request.Add(L"command", L"write");
        request.Add(L"key", args[1]);
        request.Add(L"value", args[2]);
        // Size 4 means command, key, value and time to live. The last is passed on as typed, with
        // no check that it is a number.
        if (args.size() == 4) request.Add(L"timeToLiveSec", args[3]);
    } else if (command == L"STATUS") {
        CheckCount(args, 0, 0);
        request.Add(L"command", L"status");
        plan.m_statusFilter = true;
    } else if (command == L"BAD") {
        CheckCount(args, 0, 0);
        plan.m_bad = true;
    } else if (command == L"NOTIFICATION") {
        CheckCount(args, 0, 0);
        plan.m_timeoutMs = 0;
    } else {
        return std::nullopt;
    }
    // BAD and NOTIFICATION add no members, which leaves m_request empty.
    if (request.Size() > 0) plan.m_request = request.ToString(KeyValueService::c_textOptions);
    return plan;
}

std::wstring StatusReplyAsLines(const std::wstring& reply) {
    const Utils::JsonNode root(reply);
    std::wstring text = root[L"status"].ToString();
    std::wstring lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Works on the escaped text, where a line end is two characters; the extra step of i skips
        // the n. Other backslashes are copied, and the bound check keeps a trailing one from
        // reading past the end.
        if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'n') {
            lines += L'\n';
            ++i;
        } else if (text[i] != L'"') {
            lines += text[i];
        }
    }
    return lines;
}

std::optional<std::wstring> ReplyError(const std::wstring& reply) {
    try {
        const Utils::JsonNode root(reply);
        const Utils::JsonNode::NodePtr result = root.FindByPath(L"result");
        if (!result) return std::nullopt;
        std::wstring text = result->ValueToString();
        if (text == L"OK") return std::nullopt;
        return text;
    } catch (const std::exception&) {
        // A frame that cannot be parsed counts as no error reply, so callers can pass in whatever
        // arrives.
        return std::nullopt;
    }
}

}  // namespace AppVdi::WinService

#pragma once

// What the console client of the key-value service does for its command line: the request
// it sends and how it waits for the answer. Commands compare in upper case.
//     READ key | WRITE key value [timeToLiveSec] | STATUS | BAD | NOTIFICATION

#include <optional>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"

namespace AppVdi::WinService {

class KvUsageError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

struct KeyValueClientPlan {
    static constexpr const wchar_t* c_usage = L"READ key\nWRITE key value\nSTATUS\nBAD\nNOTIFICATION";
    static constexpr int c_replyTimeoutMs = 2500;

    // The JSON text sent once connected; empty for BAD and NOTIFICATION.
    std::wstring m_request;
    // STATUS: the reply's "status" is printed as lines.
    bool m_statusFilter = false;
    // BAD: the malformed frames are sent and every reply printed until the time-out.
    bool m_bad = false;
    // NOTIFICATION: every frame is printed until a key is pressed; no time-out (0).
    int m_timeoutMs = c_replyTimeoutMs;
};

// The plan, or nothing for an unknown command. Throws KvUsageError "bad args count" for a
// count outside the command's (READ 1, WRITE 2 or 3, the others 0); args holds the
// command first and must not be empty.
std::optional<KeyValueClientPlan> MakeKeyValueClientPlan(const std::vector<std::wstring>& args);

// STATUS's reply shown as lines: member "status" in its quoted, escaped form, with every
// "\n" pair turned into a line end and every double quote deleted. Throws the JSON
// reader's errors (an error reply has no "status").
std::wstring StatusReplyAsLines(const std::wstring& reply);

// The reason of an error reply: its "result" when that is not "OK". None for an "OK" reply
// and for a frame that carries no "result" text (a notification, no JSON at all).
std::optional<std::wstring> ReplyError(const std::wstring& reply);

}  // namespace AppVdi::WinService

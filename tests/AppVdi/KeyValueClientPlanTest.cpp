/*
 * Checks the console client's planning and reply parsing as plain function calls, with no process
 * or socket. MakeKeyValueClientPlan turns the argument words into a plan holding the request text,
 * two flags and a timeout; it returns nothing for an unknown command and throws KvUsageError for a
 * wrong argument count. StatusReplyAsLines and ReplyError work on the other end, on the text the
 * service sends back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppVdi/WinService/KeyValueClientPlan.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"

namespace {

using AppVdi::WinService::KeyValueClientPlan;
using AppVdi::WinService::KvUsageError;
using AppVdi::WinService::MakeKeyValueClientPlan;
using AppVdi::WinService::ReplyError;
using AppVdi::WinService::StatusReplyAsLines;

TEST(KeyValueClientPlan, EachCommandSendsItsRequest) {
    struct Case {
        std::vector<std::wstring> args;
        std::wstring request;
        bool statusFilter;
        bool bad;
        int timeoutMs;
    };
    // The command word matches in any letter case but is sent in lower case, so "WRITE" becomes
    // "write". Requests are compared as whole strings, so member order, indentation and the quoted
    // "10" of the time to live are all pinned. "Notification" has no request and a timeout of 0.
    const Case cases[] = {
        {{L"read", L"a"}, L"{\n    \"command\" : \"read\",\n    \"key\" : \"a\"\n}", false, false, 2500},
        {{L"WRITE", L"k\u00e9", L"v \"1\""},
         L"{\n    \"command\" : \"write\",\n    \"key\" : \"k\u00e9\",\n    \"value\" : \"v \\\"1\\\"\"\n}",
         false,
         false,
         2500},
        {{L"Write", L"a", L"1", L"10"},
         L"{\n    \"command\" : \"write\",\n    \"key\" : \"a\",\n    \"value\" : \"1\",\n    \"timeToLiveSec\" : "
         L"\"10\"\n}",
         false,
         false,
         2500},
        {{L"status"}, L"{\n    \"command\" : \"status\"\n}", true, false, 2500},
        {{L"bad"}, L"", false, true, 2500},
        {{L"Notification"}, L"", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const std::optional<KeyValueClientPlan> plan = MakeKeyValueClientPlan(c.args);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->m_request, c.request);
        EXPECT_EQ(plan->m_statusFilter, c.statusFilter);
        EXPECT_EQ(plan->m_bad, c.bad);
        EXPECT_EQ(plan->m_timeoutMs, c.timeoutMs);
    }
    // An unknown command gives an empty optional instead of an exception, which lets a caller tell
    // it from a wrong argument count.
    EXPECT_FALSE(MakeKeyValueClientPlan({L"delete", L"a"}));
}

TEST(KeyValueClientPlan, AWrongArgumentCountIsRefused) {
    const std::vector<std::vector<std::wstring>> cases = {
        {L"READ"},         {L"READ", L"a", L"b"}, {L"WRITE", L"a"},        {L"WRITE", L"a", L"1", L"2", L"3"},
        {L"STATUS", L"x"}, {L"BAD", L"x"},        {L"NOTIFICATION", L"x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        try {
            static_cast<void>(MakeKeyValueClientPlan(args));
            // Reached only when nothing was thrown; the failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const KvUsageError& e) {
            EXPECT_EQ(e.Text(), L"bad args count");
        }
    }
}

// The status text comes out as lines; its other escapes stay as the reader writes them.
TEST(KeyValueClientPlan, StatusRepliesPrintAsLines) {
    const std::wstring reply =
        L"{\n    \"result\" : \"OK\",\n    \"status\" : \"ID 1-2+ (sockets 1/1):\\n  'a': 'x\\\"y\\tz'\\n\",\n"
        L"    \"userSessId\" : \"1-2\"\n}";
    // Only \n turns into a line break: the tab stays as a backslash and a "t", and of the escaped
    // quote just the backslash is left.
    EXPECT_EQ(StatusReplyAsLines(reply), L"ID 1-2+ (sockets 1/1):\n  'a': 'x\\y\\tz'\n");
    EXPECT_THROW(StatusReplyAsLines(L"{\"result\": \"unknown command\", \"userSessId\": \"1-2\"}"),
                 Utils::JsonNode::Error);
}

// Only a "result" other than "OK" is an error reply; what carries no result is none.
TEST(KeyValueClientPlan, AnErrorReplyIsToldByItsResult) {
    // Escapes inside the error text are decoded, so \" comes out as a plain quote. Text that is
    // not JSON, or is an array, must give nullopt and not throw.
    const struct {
        std::wstring reply;
        std::optional<std::wstring> error;
    } cases[] = {
        {L"{\"result\": \"OK\", \"value\": \"\", \"userSessId\": \"1-2\"}", std::nullopt},
        {L"{\"result\": \"string is too long!\", \"userSessId\": \"1-2\"}", L"string is too long!"},
        {L"{\"result\": \"Node \\\"key\\\" does not exist.\\nParent node: {}\"}",
         L"Node \"key\" does not exist.\nParent node: {}"},
        {L"{\"notificationFor\": \"write\", \"key\": \"k\", \"value\": \"v\"}", std::nullopt},
        {L"not json", std::nullopt},
        {L"[1, 2]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utils::WideToUtf8(c.reply));
        EXPECT_EQ(ReplyError(c.reply), c.error);
    }
}

}  // namespace

/*
 * Checks how Protocol turns a JSON text into a typed message, what it throws when it can't, and
 * what it logs on the way. The fixture hangs a Protocol under a captured log; tests parse a text
 * and look at the message, the refusal or the log lines. Most refusals go through Refusal(), which
 * parses the text both as wide characters and as UTF-8 and expects the same outcome. The log tests
 * raise the levels first, since reading is silent on the root log at the shipped level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppUtils/GlobalLogCapture.h"
#include "ESS/Exceptions.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"

namespace {

using namespace VelorinVdi::Ws2VirtCh;

class ProtocolRead : public testing::Test {
protected:
    // Clearing comes after the level change, so that nothing logged up to then, the change itself
    // included, counts in a test.
    void Levels(short level) {
        leg.SetLevel(ObLogV2::LevelToMask(level), true);
        captured.Clear();
    }

    // What was thrown for the text, "<nothing thrown>" when it parsed; its UTF-8, as a
    // frame brings it, must meet the same.
    std::wstring Refusal(const Protocol& proto, const std::wstring& text) {
        const std::wstring wide = RefusalOf([&] { static_cast<void>(proto.ParseMessage(text)); });
        const std::wstring utf8 = RefusalOf([&] { static_cast<void>(proto.ParseMessage(Utils::WideToUtf8(text))); });
        // When the two outcomes differ, the joined text starts with "wide: " and matches neither
        // an expected message nor an expected prefix, so one comparison in the caller covers both
        // encodings.
        return wide == utf8 ? wide : L"wide: " + wide + L"; UTF-8: " + utf8;
    }

    // Runs the parse and turns its outcome into text. An exception of another family gets the
    // "<not ours> " mark, so it can't pass for a protocol refusal even if its words are the same.
    // One that doesn't derive from std::exception goes through to the test framework.
    template <class Fn>
    static std::wstring RefusalOf(Fn parse) {
        try {
            parse();
        } catch (const std::exception& e) {
            const auto* ess = dynamic_cast<const ESS::BaseException*>(&e);
            return ess != nullptr ? ess->Text() : L"<not ours> " + Utils::Utf8ToWide(e.what());
        }
        return L"<nothing thrown>";
    }

    // The order of these three members matters: each is built from the one before it, and they are
    // destroyed in reverse, so the log outlives the protocol that writes to it.
    LogTesting::CapturedRoot captured;
    ObLogV2::Log leg{captured.R(), "Leg", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    Protocol protocol{leg, [](const std::wstring&) {}};
};

TEST_F(ProtocolRead, ThePeersThreeTypes) {
    struct Case {
        std::wstring text;
        std::string info;
        std::int64_t id;
        std::wstring data, method, reason;
    };
    // Besides the plain forms, the rows fix what is tolerated: both versions 1.0 and 1.1, a
    // missing "method" (read as empty), scalars such as 12 or true where text is wanted, unknown
    // keys, comments and the largest signed 64-bit id. An escaped surrogate pair is joined into
    // one character: D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    const std::vector<Case> cases = {
        {LR"({"ver": "1.0", "type": "request_info", "id": 5})", "VelorinVdi::Ws2VirtCh::MsgRequestInfo", 5, L"", L"",
         L""},
        {LR"({"ver": "1.1", "type": "send", "id": 0, "data": "{\"x\":1}"})", "VelorinVdi::Ws2VirtCh::MsgSend", 0,
         L"{\"x\":1}", L"", L""},
        {LR"({"ver": "1.1", "type": "send", "id": -2, "data": 12, "method": true})", "VelorinVdi::Ws2VirtCh::MsgSend",
         -2, L"12", L"true", L""},
        {LR"({"ver": "1.1", "type": "send", "id": 1, "data": "\uD83D\uDE00\u0436", "method": "m", "more": [1]})",
         "VelorinVdi::Ws2VirtCh::MsgSend", 1, L"\U0001F600\u0436", L"m", L""},
        // Lone surrogates, as a JavaScript peer's text may carry them, stay code units.
        {LR"({"ver": "1.1", "type": "send", "id": 1, "data": "\uD800x\uDE00\uD83D"})", "VelorinVdi::Ws2VirtCh::MsgSend",
         1, std::wstring{wchar_t(0xD800), L'x', wchar_t(0xDE00), wchar_t(0xD83D)}, L"", L""},
        {L"{\"type\": \"request_exit\", /* order is free */ \"reason\": \"bye\", \"id\": 9223372036854775807, "
         L"\"ver\": \"1.1\"}",
         "VelorinVdi::Ws2VirtCh::MsgRequestExit", 9223372036854775807, L"", L"", L"bye"},
    };
    for (const Case& c : cases) {
        // The wide text, and its UTF-8 as a frame brings it.
        for (const Message& msg : {protocol.ParseMessage(c.text), protocol.ParseMessage(Utils::WideToUtf8(c.text))}) {
            SCOPED_TRACE(testing::PrintToString(c.text));
            EXPECT_EQ(msg.Info(), c.info);
            EXPECT_EQ(msg.m_msg->m_id, c.id);
            // As() gives null for another type, so the fields a row leaves empty because its type
            // lacks them are not compared.
            if (const auto send = msg.As<MsgSend>()) {
                EXPECT_EQ(send->m_data, c.data);
                EXPECT_EQ(send->m_method, c.method);
            }
            if (const auto exit = msg.As<MsgRequestExit>()) {
                EXPECT_EQ(exit->m_reason, c.reason);
            }
            // Checked in both directions: the cast must succeed for a request_info and fail for
            // the other types.
            EXPECT_EQ(msg.As<MsgRequestInfo>() != nullptr, c.info.ends_with("MsgRequestInfo"));
        }
    }
}

TEST_F(ProtocolRead, FailuresInTheOrderOfTheChecks) {
    // The type name is the Visual C++ spelling, written out as fixed text, so the message must not
    // follow the type names of the compiler in use.
    const std::wstring c_string =
        L"class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> >";
    // The version is judged before the type: "2.0" with the type "nope" is refused for its
    // version. A version given as the number 1.1 is first turned into text with 17 significant
    // digits, 1.1000000000000001, and so fails the exact comparison, as does "1.1" with a space
    // after it. An array as root gets past the reader and fails at the first missing node.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"[1]", L"Node \"ver\" does not exist.\nParent node: [ 1 ]"},
        {L"{}", L"Node \"ver\" does not exist.\nParent node: { }"},
        {LR"({"ver": null})", L"Could not convert value of node 'ver' to " + c_string + L".\n"},
        {LR"({"ver": ["1.1"]})", L"Could not convert value of node 'ver' to " + c_string + L".\n"},
        {LR"({"ver": "2.0", "type": "nope"})", L"Bad version: 2.0"},
        {LR"({"ver": 1.1})", L"Bad version: 1.1000000000000001"},
        {LR"({"ver": "1.1 "})", L"Bad version: 1.1 "},
        {LR"({"ver": "1.1", "id": 1})", L"Node \"type\" does not exist.\nParent node: { \"ver\": \"1.1\", \"id\": 1 }"},
        {LR"({"ver": "1.1", "type": {}})", L"Could not convert value of node 'type' to " + c_string + L".\n"},
        {LR"({"ver": "1.1", "type": "recv", "id": 1})", L"Can't find type in factory: recv"},
        {LR"({"ver": "1.1", "type": "Send", "id": 1})", L"Can't find type in factory: Send"},
        {LR"({"ver": "1.1", "type": "error", "id": 1})", L"Can't find type in factory: error"},
        {LR"({"ver": "1.1", "type": "request_info"})",
         L"Node \"id\" does not exist.\nParent node: { \"ver\": \"1.1\", \"type\": \"request_info\" }"},
        {LR"({"ver": "1.1", "type": "send", "id": 1})",
         L"Node \"data\" does not exist.\nParent node: { \"ver\": \"1.1\", \"type\": \"send\", \"id\": 1 }"},
        {LR"({"ver": "1.1", "type": "send", "id": 1, "data": {"a": 1}})",
         L"Could not convert value of node 'data' to " + c_string + L".\n"},
        {LR"({"ver": "1.1", "type": "send", "id": 1, "data": null})",
         L"Could not convert value of node 'data' to " + c_string + L".\n"},
        {LR"({"ver": "1.1", "type": "send", "id": 1, "data": "", "method": ["m"]})",
         L"Could not convert value of node 'method' to " + c_string + L".\n"},
        {LR"({"ver": "1.1", "type": "request_exit", "id": 1})",
         L"Node \"reason\" does not exist.\nParent node: { \"ver\": \"1.1\", \"type\": \"request_exit\", \"id\": 1 }"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(Refusal(protocol, text), expected);
    }
}

TEST_F(ProtocolRead, TextsTheReaderRefuses) {
    // Just the start is compared, because the reader adds its own details after it. A lone string
    // is valid JSON, so it gets a different refusal, about the root element.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"", L"JSON format is incorrect: "},
        {L"{\"ver\": \"1.1\"", L"JSON format is incorrect: "},
        {L"\"just a string\"", L"JSON data is incorrect: root element is not an object and is not an array."},
        {L"{\"ver\": \"1.1\"} trailing", L"JSON format is incorrect: "},
    };
    for (const auto& [text, prefix] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        const std::wstring refusal = Refusal(protocol, text);
        EXPECT_EQ(refusal.substr(0, prefix.size()), prefix) << testing::PrintToString(refusal);
    }
}

TEST_F(ProtocolRead, IntegersAndRealsStayApart) {
    const std::wstring c_int64 = L"Could not convert value of node 'id' to __int64.\n";
    // The way the number is written decides, not its value: 7.0 and 7e0 equal 7 but are reals and
    // are refused, while -0 is an integer. 9223372036854775808 is 2^63, one more than the largest
    // signed value.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"7", L"<nothing thrown>"}, {L"-7", L"<nothing thrown>"}, {L"-0", L"<nothing thrown>"}, {L"7.0", c_int64},
        {L"7e0", c_int64},           {L"-0.0", c_int64},           {L"1e400", c_int64},          {L"\"7\"", c_int64},
        {L"true", c_int64},          {L"null", c_int64},
        // Above the signed range: no wrap-around (2^64 - 1 would read as the automatic id -1).
        {L"9223372036854775808", c_int64}, {L"18446744073709551615", c_int64},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(id));
        // The id is pasted in without quotes, so the row that carries its own quotes becomes a
        // JSON string.
        const std::wstring refusal = Refusal(protocol, LR"({"ver": "1.1", "type": "request_info", "id": )" + id + L"}");
        EXPECT_EQ(refusal.substr(0, expected.size()), expected);
    }
}

TEST_F(ProtocolRead, TheBoundsComeFromTheOwner) {
    Utils::JsonReader::Limits limits = Protocol::DefaultLimits();
    // The other limits keep their defaults.
    limits.maxTextLength = 60;
    const Protocol bounded(
        leg, [](const std::wstring&) {}, limits);
    const std::wstring text = LR"({"ver": "1.1", "type": "request_info", "id": 1})";
    // The text has 47 characters: 13 spaces bring it to 60, which is still accepted, and 14 bring
    // it to 61, which is not. It is plain ASCII, so its UTF-8 form has the same length.
    EXPECT_EQ(Refusal(bounded, text + std::wstring(60 - text.size(), L' ')), L"<nothing thrown>");
    EXPECT_EQ(Refusal(bounded, text + std::wstring(61 - text.size(), L' ')), L"Message is longer than 60 characters");

    // The brackets balance and an unknown key is tolerated elsewhere, so the nesting depth is what
    // gets this text refused under the default limits.
    const std::wstring deep = LR"({"ver": "1.1", "type": "request_info", "id": 1, "x": )" + std::wstring(40, L'[') +
                              std::wstring(40, L']') + L"}";
    EXPECT_EQ(Refusal(protocol, deep).substr(0, 26), L"JSON format is incorrect: ");
}

TEST_F(ProtocolRead, RxLogsAfterSuccessAndTheDataLogOnlyJsonData) {
    // This level also turns on the data log, which the expected lines below need.
    Levels(16);
    static_cast<void>(protocol.ParseMessage(LR"({"ver": "1.1", "type": "send", "id": 3, "data": "{\"k\": [true]}"})"));
    static_cast<void>(protocol.ParseMessage(LR"({"ver": "1.1", "type": "send", "id": 4, "data": "plain"})"));
    static_cast<void>(protocol.ParseMessage(LR"({"ver": "1.1", "type": "request_exit", "id": 5, "reason": "{}"})"));
    EXPECT_EQ(Refusal(protocol, LR"({"ver": "1.1", "type": "recv", "id": 6})"), L"Can't find type in factory: recv");
    // Four texts were read but three "recv" lines are expected, since the refused one leaves none.
    // The data line appears for the first message alone: "plain" is not JSON, and the "{}" of the
    // exit message is a reason, not data. That line is formatted anew, hence the added spaces
    // inside the brackets.
    EXPECT_EQ(
        captured.Lines("Rx"),
        (std::vector<std::string>{
            "R.Leg.Proto|recv { \"ver\": \"1.1\", \"type\": \"send\", \"id\": 3, \"data\": \"{\\\"k\\\": [true]}\" }",
            "R.Leg.Proto.Data|{ \"k\": [ true ] }",
            "R.Leg.Proto|recv { \"ver\": \"1.1\", \"type\": \"send\", \"id\": 4, \"data\": \"plain\" }",
            "R.Leg.Proto|recv { \"ver\": \"1.1\", \"type\": \"request_exit\", \"id\": 5, \"reason\": \"{}\" }",
        }));
}

// A line per message is a trace: at the shipped level (Info) a busy bridge writes none.
TEST_F(ProtocolRead, EveryReadMessageNamesItsIdOnTheRootLogOnlyWhenTracing) {
    AppUtilsTesting::GlobalLogCapture global;
    // The root log is shared by the whole process, so its level is kept here and put back at the
    // end. The EXPECT checks between don't leave the test when they fail, so the restoring line is
    // still reached.
    const int levels = ObLog::Root().LevelMask();
    ObLog::Root().SetLevel(ObLogV2::LevelToMask(7), false);  // the shipped level
    global.Clear();  // the level change has a line of its own
    static_cast<void>(protocol.ParseMessage(LR"({"ver": "1.1", "type": "request_info", "id": 11})"));
    EXPECT_EQ(global.Lines(), std::vector<std::string>{});

    ObLog::Root().SetLevel(ObLogV2::LevelToMask(8), false);  // tracing
    // The same text as before, so the level alone accounts for the new line.
    static_cast<void>(protocol.ParseMessage(LR"({"ver": "1.1", "type": "request_info", "id": 11})"));
    EXPECT_EQ(global.Texts("LogTrace"), std::vector<std::string>{"MsgBase, id: 11"});

    // With the data log on, a "send" is built a second time for its data line.
    Levels(16);
    global.Clear();
    static_cast<void>(protocol.ParseMessage(LR"({"ver": "1.1", "type": "send", "id": 12, "data": "[]"})"));
    EXPECT_EQ(global.Texts("LogTrace"), (std::vector<std::string>{"MsgBase, id: 12", "MsgBase, id: 12"}));
    ObLog::Root().SetLevel(levels, false);
}

TEST(ProtocolMessage, AnEmptyMessageIsAProgrammingError) {
    Testing::AssertionCatcher catcher;
    // The caught text is the asserted condition, which names the pointer that must not be null.
    EXPECT_EQ(catcher.Catch([] { Message msg(nullptr); }), L"m_msg");
}

}  // namespace

// The "id" of a "send" text read without building the message: the same id the protocol's
// reader gives the text, or none where the text is no "send" of an id.

#include "VelorinVdi/Ws2VirtCh/SendId.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ObLogV2/LogCapture.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"

namespace {

using VelorinVdi::Ws2VirtCh::SendId;

struct Case {
    std::string text;
    std::optional<std::int64_t> id;
};

const std::vector<Case> c_cases = {
    {R"({"ver": "1.1", "type": "send", "id": 7, "data": "x"})", 7},
    {R"({"ver":"1.1","data":"{\"type\":\"recv\",\"id\":3}","id":-4,"type":"send"})", -4},
    {R"({"ver": "1.1", "type": "send", "id": 9223372036854775807, "data": ""})", 9223372036854775807},
    {R"({"ver": "1.1", "type": "send", "id": 0, "data": "", "more": {"id": 5, "type": "recv"}, "list": [{"id": 6}]})",
     0},
    {"{\"ver\": \"1.1\", /* \"id\": 1 */ \"type\": \"send\", // comment\n \"id\": 2, \"data\": \"d\"}", 2},
    {"\n {\"ver\": \"1.1\", \"type\": \"send\", \"id\": 13, \"data\": \"d\"} \r\n\t", 13},
    // A member named twice: the last counts.
    {R"({"ver": "1.1", "type": "send", "id": 1, "id": 3, "data": "x"})", 3},
    {R"({"ver": "1.1", "type": "recv", "type": "send", "id": 1, "data": "x"})", 1},
    {R"({"ver": "1.1", "type": "send", "id": 1, "type": "request_info", "data": "x"})", std::nullopt},
    // Escaped names and texts are read as the reader reads them.
    {R"({"ver": "1.1", "\u0074ype": "s\u0065nd", "i\u0064": 8, "data": "\u00e9"})", 8},
    // A lone surrogate's escape in the data does not make the text unreadable.
    {R"({"ver": "1.1", "type": "send", "id": 11, "data": "a\ud800b"})", 11},
    {R"({"ver": "1.1", "type": "send", "id": 12, "data": "\ud83d\ude00"})", 12},
    // Not a send, or no id the reader takes.
    {R"({"ver": "1.1", "type": "request_info", "id": 5})", std::nullopt},
    {R"({"ver": "1.1", "type": "sendx", "id": 5, "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": "sen", "id": 5, "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": "Send", "id": 5, "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "id": "5", "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "id": 5.0, "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "id": 9223372036854775808, "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "id": null, "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "type": ["send"], "id": 5, "data": ""})", std::nullopt},
    {R"({"ver": "1.1", "id": 5, "data": "", "x": {"type": "send"}})", std::nullopt},
    {R"([{"ver": "1.1", "type": "send", "id": 5, "data": ""}])", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "id": 5, "data": "")", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "id": 5, "data": ""} trailing)", std::nullopt},
    {R"({"ver": "1.1", "type": "send", "id": 5, "data": ""},)", std::nullopt},
    {"", std::nullopt},
    {"send 5", std::nullopt},
    // Deeper than the protocol reads.
    {R"({"ver": "1.1", "type": "send", "id": 5, "data": "", "deep": )" + std::string(40, '[') + std::string(40, ']') +
         "}",
     std::nullopt},
};

TEST(SendId, TheIdOfASendTextAndNoneForAnyOther) {
    for (const Case& c : c_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SendId(c.text), c.id);
    }
}

// Where the protocol reads the text as a "send", both give the same id; the protocol reads
// no "send" where the text names none.
TEST(SendId, AgreesWithTheProtocolsReader) {
    LogTesting::CapturedRoot captured;
    const ObLogV2::Log log{captured.R(), "Proto", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    const VelorinVdi::Ws2VirtCh::Protocol protocol{log, [](const std::wstring&) {}};
    for (const Case& c : c_cases) {
        SCOPED_TRACE(c.text);
        std::optional<std::int64_t> read;
        try {
            const VelorinVdi::Ws2VirtCh::Message msg = protocol.ParseMessage(c.text);
            if (msg.As<VelorinVdi::Ws2VirtCh::MsgSend>()) read = msg.m_msg->m_id;
        } catch (const std::exception&) {
        }
        if (read) {
            EXPECT_EQ(SendId(c.text), read);
        }
        if (!c.id) {
            EXPECT_EQ(read, std::nullopt);
        }
    }
}

TEST(SendId, ALargeDataIsReadThrough) {
    const std::string data(8 * 1024 * 1024, 'a');
    EXPECT_EQ(SendId(R"({"ver": "1.1", "data": ")" + data + R"(", "type": "send", "id": 42})"), 42);
    EXPECT_EQ(SendId(R"({"ver": "1.1", "data": ")" + data + R"(\u0001", "type": "send", "id": 43})"), 43);
}

// The send a relaying peer's answer names: a "recv" or an "error" by its "id_orig", as the
// bridge writes them, and nothing for any other text.
TEST(AnswerOrigin, TheSendARecvOrAnErrorNames) {
    using VelorinVdi::Ws2VirtCh::AnswerOrigin;
    struct AnswerCase {
        std::string text;
        std::optional<std::int64_t> id;
        bool isRecv;
    };
    const std::vector<AnswerCase> cases = {
        {"{\n    \"ver\" : \"1.1\",\n    \"type\" : \"recv\",\n    \"id\" : 3,\n    \"data\" : \"x\",\n"
         "    \"id_orig\" : 7\n}",
         7, true},
        {R"({"ver": "1.1", "type": "error", "id": 3, "name": "bad_state_for_send", "info": "i", "id_orig": -2})", -2,
         false},
        {R"({"ver": "1.1", "id_orig": 9, "data": "{\"type\":\"error\",\"id_orig\":4}", "type": "recv", "id": 1})", 9,
         true},
        // No send named: other types, an error without "id_orig", names inside values.
        {R"({"ver": "1.1", "type": "error", "id": 0, "name": "win_service", "info": "i"})", std::nullopt, false},
        {R"({"ver": "1.1", "type": "send", "id": 5, "id_orig": 5, "data": ""})", std::nullopt, false},
        {R"({"ver": "1.1", "type": "errors", "id": 5, "id_orig": 5})", std::nullopt, false},
        {R"({"ver": "1.1", "type": "recv", "id": 5, "data": "", "x": {"id_orig": 5}})", std::nullopt, false},
        {R"({"ver": "1.1", "type": "recv", "id": 5, "data": "", "id_origin": 5})", std::nullopt, false},
        {R"({"ver": "1.1", "type": "recv", "id": 5, "data": "", "id_orig": "5"})", std::nullopt, false},
        {R"({"ver": "1.1", "type": "recv", "id": 5, "data": "", "id_orig": 5)", std::nullopt, false},
        {R"({"ver": "1.1", "type": "transport_state", "id": 5, "connected": true})", std::nullopt, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto answered = AnswerOrigin(c.text);
        ASSERT_EQ(answered.has_value(), c.id.has_value());
        if (!answered) continue;
        EXPECT_EQ(answered->m_id, *c.id);
        EXPECT_EQ(answered->m_isRecv, c.isRecv);
    }
}

}  // namespace

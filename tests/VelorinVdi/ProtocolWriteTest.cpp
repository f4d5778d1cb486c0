/*
 * Checks the texts a Protocol hands to its owner's send function and what it logs on the way. The
 * fixture wires one Protocol to a function that appends each text to a vector, so a test sends
 * messages and then reads the vector or the captured log records. Golden messages are compared
 * whole, as wide text and as UTF-8; the other tests look at ids, at a send function that throws or
 * is empty, and at the trace lines.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "GoldenMessages.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"

namespace {

using namespace VelorinVdi::Ws2VirtCh;

class ProtocolWrite : public testing::Test {
protected:
    // Levels 1 .. level active on the leg's node and below it.
    void Levels(short level) {
        leg.SetLevel(ObLogV2::LevelToMask(level), true);
        captured.Clear();
    }

    // Declaration order matters: leg is built on captured's root and protocol on leg, and members
    // are destroyed in reverse, so the log outlives the protocol that was given it.
    LogTesting::CapturedRoot captured;
    ObLogV2::Log leg{captured.R(), "Leg", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    std::vector<std::wstring> sent;
    Protocol protocol{leg, [this](const std::wstring& text) { sent.push_back(text); }};
};

TEST_F(ProtocolWrite, GoldenTexts) {
    for (const VdiTesting::GoldenCase& golden : VdiTesting::GoldenCases()) {
        SCOPED_TRACE(golden.name);
        const std::vector<std::wstring> texts = VdiTesting::SentTexts(golden, leg);
        // ASSERT rather than EXPECT, since back() on an empty vector is undefined.
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), golden.text);
    }
}

// A protocol whose owner sends UTF-8 hands over the golden texts' UTF-8, byte for byte.
TEST_F(ProtocolWrite, GoldenTextsAsUtf8) {
    for (const VdiTesting::GoldenCase& golden : VdiTesting::GoldenCases()) {
        SCOPED_TRACE(golden.name);
        std::vector<std::string> texts;
        const auto utf8 = Protocol::Utf8(leg, [&texts](std::string text) { texts.push_back(std::move(text)); });
        golden.send(*utf8);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), Utils::WideToUtf8(golden.text));
    }
}

// The first message takes 0, the given 42 and -5 are written as they are, and the last message
// takes 1, not 3 or 43. A negative given id is an id like any other, not a request for an
// automatic one.
TEST_F(ProtocolWrite, AutomaticIdsCountFromZeroAndGivenIdsLeaveTheCounterAlone) {
    protocol.Send(MsgTranspState(true, true, false));
    protocol.Send(MsgRecv(1, L"x", 42));
    protocol.Send(MsgRecv(1, L"x", -5));
    protocol.Send(MsgStatus(false, L"", false));
    ASSERT_EQ(sent.size(), 4u);
    // The comma after each number keeps 1 from matching 10 or 12.
    const std::wstring ids[] = {L"\"id\" : 0,", L"\"id\" : 42,", L"\"id\" : -5,", L"\"id\" : 1,"};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_NE(sent[i].find(ids[i]), std::wstring::npos) << i << ": " << testing::PrintToString(sent[i]);
    }
}

TEST_F(ProtocolWrite, AFailingSendFunctionHasAlreadyTakenTheId) {
    int calls = 0;
    Protocol failing(leg, [&](const std::wstring& text) {
        // Recorded before the throw, so sent holds both attempts: the first went out with id 0 and
        // the second must carry 1, as a failure does not give the id back.
        sent.push_back(text);
        if (++calls == 1) throw std::runtime_error("socket gone");
    });
    EXPECT_THROW(failing.Send(MsgTranspState(true, true, false)), std::runtime_error);
    failing.Send(MsgTranspState(true, true, false));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find(L"\"id\" : 1,"), std::wstring::npos);
}

TEST_F(ProtocolWrite, AnEmptySendFunctionIsAProgrammingError) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { Protocol empty(leg, {}); }), L"m_sendFn");
}

TEST_F(ProtocolWrite, TxLogsTheCompactTextAndJsonDataOnly) {
    Levels(16);
    protocol.Send(MsgRecv(4, L"{\"a\": [1, 2]}"));
    // Data that does not parse as JSON gets no Data line, but its send line is logged all the
    // same.
    protocol.Send(MsgRecv(5, L"not json"));
    protocol.Send(MsgSend(L"{\"b\":1}", L""));
    protocol.Send(MsgRecv(6, std::wstring{L'"', wchar_t(0xD800), L'"'}));
    EXPECT_EQ(
        captured.Lines("Tx"),
        (std::vector<std::string>{
            "R.Leg.Proto|send { \"ver\": \"1.1\", \"type\": \"recv\", \"id\": 0, \"data\": \"{\\\"a\\\": [1, 2]}\", "
            "\"id_orig\": 4 }",
            "R.Leg.Proto.Data|{ \"a\": [ 1, 2 ] }",
            "R.Leg.Proto|send { \"ver\": \"1.1\", \"type\": \"recv\", \"id\": 1, \"data\": \"not json\", "
            "\"id_orig\": 5 }",
            // A "send" has no data line on the way out, whatever its data.
            "R.Leg.Proto|send { \"ver\": \"1.1\", \"type\": \"send\", \"id\": 2, \"data\": \"{\\\"b\\\":1}\" }",
            // The lone surrogate reads back too; a UTF-8 line cannot hold it.
            "R.Leg.Proto|send { \"ver\": \"1.1\", \"type\": \"recv\", \"id\": 3, \"data\": \"\\\"\\\"\", "
            "\"id_orig\": 6 }",
        }));
    EXPECT_EQ(sent.size(), 4u);

    // The same kind of message that gave two lines at level 16 gives none at 15, which pins both
    // lines to level 16.
    Levels(15);
    protocol.Send(MsgRecv(7, L"{}"));
    EXPECT_TRUE(captured.Records().empty());
}

}  // namespace

#include "AppVdi/WinService/SessionRelay.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObLogV2/FailureRunLines.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObWebSock/WsData.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Ws2VirtCh/FramesTaken.h"

namespace {

using AppVdi::WinService::IRelaySocket;
using AppVdi::WinService::SessionRelay;
using AppVdi::WinService::SockId;

class FakeSocket : public IRelaySocket {
public:
    void SendText(const std::wstring& text) override {
        EXPECT_FALSE(m_closed) << "sent after the close";
        m_sent.push_back(text);
    }
    void HoldReading(bool hold) override { m_holds.push_back(hold); }
    void Close(std::uint16_t code, const std::string& reason) override {
        EXPECT_FALSE(m_closed) << "closed twice";
        m_closed = true;
        m_closeCode = code;
        m_closeReason = reason;
        m_sentBeforeClose = m_sent.size();
    }
    void CloseIsNext() override {
        EXPECT_TRUE(m_closed) << "told the close is next before it was asked for";
        ++m_closeNext;
    }
    bool Held() const { return !m_holds.empty() && m_holds.back(); }
    std::vector<std::wstring> m_sent;
    std::vector<bool> m_holds;  // each change the relay asked for
    bool m_closed = false;
    std::uint16_t m_closeCode = 0;
    std::string m_closeReason;
    std::size_t m_sentBeforeClose = 0;
    int m_closeNext = 0;
};

// A refusal as the relay asks for it: "<id>: <reason>".
std::wstring RefusalText(std::int64_t id, const std::wstring& reason) { return std::to_wstring(id) + L": " + reason; }
const SessionRelay::RefuseFn c_noRefusal = [](std::int64_t id, const std::wstring&) {
    ADD_FAILURE() << "no refusal expected, got one of " << id;
};

class RelayFixture : public ::testing::Test {
protected:
    RelayFixture() { m_logs.R().SetLevel(ObLogV2::LevelToMask(7), true); }

    SessionRelay& Relay() { return m_relay; }
    void FromJs(const std::wstring& text) { m_relay.OnFrame(SockId::Js, ObWebSock::WsData(text)); }
    void Written(SockId side, int count) {
        for (int i = 0; i < count; ++i) m_relay.OnWritten(side);
    }
    static std::vector<std::wstring> Numbered(int from, int to) {
        std::vector<std::wstring> out;
        for (int i = from; i < to; ++i) out.push_back(std::to_wstring(i));
        return out;
    }

    LogTesting::CapturedRoot m_logs;
    FakeSocket m_js;
    FakeSocket m_user;
    std::vector<std::wstring> m_errors;
    std::vector<std::wstring> m_refusals;
    SessionRelay m_relay{m_logs.R(), m_js, [this](const std::wstring& info) { m_errors.push_back(info); },
                         [this](std::int64_t id, const std::wstring& reason) {
                             // As the session does: the answer goes to the desktop application.
                             m_refusals.push_back(RefusalText(id, reason));
                             m_relay.SendToJs(RefusalText(id, reason));
                         }};
};

std::wstring Send(std::int64_t id) {
    return L"{\"ver\": \"1.1\", \"type\": \"send\", \"id\": " + std::to_wstring(id) + L", \"data\": \"d\"}";
}

std::vector<ObWebSock::WsData> Sends(std::int64_t from, std::int64_t to) {
    std::vector<ObWebSock::WsData> out;
    for (std::int64_t id = from; id < to; ++id) out.emplace_back(Send(id));
    return out;
}

std::vector<std::wstring> Refusals(std::int64_t from, std::int64_t to, const std::wstring& reason) {
    std::vector<std::wstring> out;
    for (std::int64_t id = from; id < to; ++id) out.push_back(RefusalText(id, reason));
    return out;
}

template <class T>
std::vector<T> Joined(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FrameCase {
    const char* m_name;
    bool m_userAttached;
    SockId::Value m_from;
    bool m_text;
    std::vector<std::wstring> m_toJs;
    std::vector<std::wstring> m_toUser;
    std::vector<std::string> m_warnings;
};

TEST_F(RelayFixture, EachFrameGoesWhereTheTableSays) {
    const Utils::ByteArray bytes(std::string("\x01\x02\x03", 3));
    const std::vector<FrameCase> cases = {
        {"text from Js", true, SockId::Js, true, {}, {L"hi"}, {}},
        {"text from User", true, SockId::User, true, {L"hi"}, {}, {}},
        {"text from Unknown", true, SockId::Unknown, true, {}, {}, {"R|Recv data from Unknown socket"}},
        {"binary from Js", true, SockId::Js, false, {}, {}, {"R|Recv binary data on Js sock"}},
        {"binary from User", true, SockId::User, false, {}, {}, {"R|Recv binary data on User sock"}},
        {"text from Js, no user yet", false, SockId::Js, true, {}, {}, {}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.m_name);
        LogTesting::CapturedRoot logs;
        logs.R().SetLevel(ObLogV2::LevelToMask(8), true);
        FakeSocket js;
        FakeSocket user;
        SessionRelay relay(
            logs.R(), js, [](const std::wstring&) { FAIL() << "no error expected"; }, c_noRefusal);
        if (c.m_userAttached) relay.AttachUser(user);
        relay.OnFrame(c.m_from, c.m_text ? ObWebSock::WsData(std::wstring(L"hi")) : ObWebSock::WsData(bytes));
        EXPECT_EQ(js.m_sent, c.m_toJs);
        EXPECT_EQ(user.m_sent, c.m_toUser);
        EXPECT_EQ(logs.Lines("Warning"), c.m_warnings);
        // A line per frame only when tracing: none at the shipped level (Info).
        EXPECT_TRUE(logs.Lines("Info").empty());
        const std::vector<std::string> trace = logs.Lines("LogTrace");
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].rfind(std::string("R|recv ") + (c.m_text ? "txt 2" : "bin 3") + " from " +
                                     SockId(c.m_from).ToString() + ", js ",
                                 0),
                  0u)
            << trace[0];
    }
}

TEST_F(RelayFixture, FramesBeforeTheUserProcessWaitAndFollowInOrder) {
    for (const std::wstring& t : Numbered(0, 5)) FromJs(t);
    EXPECT_EQ(Relay().EarlyFrames(), 5u);
    Relay().AttachUser(m_user);
    FromJs(L"5");
    EXPECT_EQ(m_user.m_sent, Numbered(0, 6));
    EXPECT_EQ(Relay().EarlyFrames(), 0u);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(RelayFixture, EarlyFramesOverTheCountDropWithOneError) {
    for (const std::wstring& t : Numbered(0, 260)) FromJs(t);
    EXPECT_EQ(Relay().EarlyFrames(), SessionRelay::c_earlyLimits.m_frames);
    EXPECT_EQ(Relay().Dropped(), 4u);
    EXPECT_EQ(m_errors, std::vector<std::wstring>{SessionRelay::c_earlyDropText});
    Relay().AttachUser(m_user);
    Written(SockId::User, 256);
    EXPECT_EQ(m_user.m_sent, Numbered(0, 256));
}

TEST_F(RelayFixture, EarlyFramesOverTheByteBoundDropWithOneError) {
    // Counted in their UTF-8: two of these fit into 1 MiB, the third does not.
    const std::wstring big(400000, L'x');
    for (int i = 0; i < 4; ++i) FromJs(big);
    FromJs(L"small");  // still fits
    EXPECT_EQ(Relay().EarlyFrames(), 3u);
    EXPECT_EQ(Relay().Dropped(), 2u);
    EXPECT_EQ(m_errors.size(), 1u);
}

TEST_F(RelayFixture, ABurstBeyondTheLayersBoundWaitsAndKeepsItsOrder) {
    Relay().AttachUser(m_user);
    for (const std::wstring& t : Numbered(0, 70)) FromJs(t);
    EXPECT_EQ(m_user.m_sent, Numbered(0, static_cast<int>(SessionRelay::c_maxInFlight)));
    EXPECT_EQ(Relay().Waiting(SockId::User), 70 - SessionRelay::c_maxInFlight);
    Written(SockId::User, 3);
    FromJs(L"70");
    Written(SockId::User, 67);
    EXPECT_EQ(m_user.m_sent, Numbered(0, 71));
    EXPECT_EQ(Relay().Waiting(SockId::User), 0u);
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(Relay().Dropped(), 0u);
}

TEST_F(RelayFixture, AFullSendQueueDropsWithOneErrorUntilItDrains) {
    Relay().AttachUser(m_user);
    const std::size_t fits = SessionRelay::c_maxInFlight + SessionRelay::c_sendLimits.m_frames;
    for (std::size_t i = 0; i < fits + 3; ++i) FromJs(L"f");
    EXPECT_EQ(m_user.m_sent.size(), SessionRelay::c_maxInFlight);
    EXPECT_EQ(Relay().Dropped(), 3u);
    EXPECT_EQ(m_errors, std::vector<std::wstring>{L"Frames are dropped: too many wait to be sent to User"});
    // The error itself went to the desktop application.
    ASSERT_EQ(m_js.m_sent.size(), 0u);  // the test's error function does not send
    Written(SockId::User, static_cast<int>(fits));
    EXPECT_EQ(m_user.m_sent.size(), fits);
    FromJs(L"again");
    EXPECT_EQ(m_errors.size(), 1u);
}

TEST_F(RelayFixture, TheUserSideBurstsTowardsTheDesktopApplicationToo) {
    Relay().AttachUser(m_user);
    for (const std::wstring& t : Numbered(0, 70)) Relay().OnFrame(SockId::User, ObWebSock::WsData(t));
    Relay().SendToJs(L"own");
    EXPECT_EQ(m_js.m_sent.size(), SessionRelay::c_maxInFlight);
    Written(SockId::Js, 70);
    std::vector<std::wstring> expected = Numbered(0, 70);
    expected.push_back(L"own");
    EXPECT_EQ(m_js.m_sent, expected);
}

// Frames that back up for one side hold the socket they come from (its peer slows down)
// until they drain to the low-water mark; nothing is dropped on the way.
TEST_F(RelayFixture, ASideThatBacksUpHoldsItsFeederUntilTheLowWaterMark) {
    struct Direction {
        const char* m_name;
        SockId::Value m_from;
        SockId::Value m_to;
    };
    for (const Direction& d : {Direction{"to the user process", SockId::Js, SockId::User},
                               Direction{"to the desktop application", SockId::User, SockId::Js}}) {
        SCOPED_TRACE(d.m_name);
        LogTesting::CapturedRoot logs;
        FakeSocket js;
        FakeSocket user;
        SessionRelay relay(
            logs.R(), js, [](const std::wstring& info) { ADD_FAILURE() << "error " << info; }, c_noRefusal);
        relay.AttachUser(user);
        FakeSocket& feeder = d.m_from == SockId::Js ? js : user;
        FakeSocket& target = d.m_from == SockId::Js ? user : js;
        const int toHold = static_cast<int>(SessionRelay::c_maxInFlight + SessionRelay::c_waitHighWater.m_frames);
        for (const std::wstring& t : Numbered(0, toHold - 1)) relay.OnFrame(d.m_from, ObWebSock::WsData(t));
        EXPECT_FALSE(feeder.Held());
        relay.OnFrame(d.m_from, ObWebSock::WsData(std::to_wstring(toHold - 1)));
        EXPECT_TRUE(feeder.Held());
        EXPECT_TRUE(relay.Holds(d.m_from));
        // The desktop application sends nothing more while its own frames back up.
        const bool toJs = d.m_to == SockId::Js;
        EXPECT_EQ(target.m_holds, toJs ? std::vector<bool>{true} : std::vector<bool>{});
        // Frames that were on their way when the hold began still fit.
        for (const std::wstring& t : Numbered(toHold, toHold + 10)) relay.OnFrame(d.m_from, ObWebSock::WsData(t));
        const int aboveLow = toHold + 10 - static_cast<int>(SessionRelay::c_maxInFlight) -
                             static_cast<int>(SessionRelay::c_waitLowWater.m_frames);
        for (int i = 0; i < aboveLow - 1; ++i) relay.OnWritten(d.m_to);
        EXPECT_TRUE(feeder.Held());
        relay.OnWritten(d.m_to);
        EXPECT_FALSE(feeder.Held());
        EXPECT_EQ(feeder.m_holds, (std::vector<bool>{true, false}));
        EXPECT_EQ(target.m_holds, toJs ? (std::vector<bool>{true, false}) : std::vector<bool>{});
        for (int i = 0; i < toHold + 10; ++i) relay.OnWritten(d.m_to);
        EXPECT_EQ(target.m_sent, Numbered(0, toHold + 10));
        EXPECT_EQ(relay.Dropped(), 0u);
    }
}

TEST_F(RelayFixture, EarlyFramesHoldTheDesktopApplicationUntilTheUserProcessIsThere) {
    const int mark = static_cast<int>(SessionRelay::c_earlyHighWater.m_frames);
    for (const std::wstring& t : Numbered(0, mark)) FromJs(t);
    EXPECT_TRUE(m_js.Held());
    Relay().AttachUser(m_user);
    EXPECT_FALSE(m_js.Held());
    EXPECT_EQ(m_user.m_sent, Numbered(0, mark));
    EXPECT_TRUE(m_errors.empty());
}

// A frame costing more than the in-flight byte bound goes alone; the bound still holds the
// frames behind it until the layer has written it.
TEST_F(RelayFixture, AFrameOverTheInFlightBoundGoesAloneAndTheRestFollowInOrder) {
    Relay().AttachUser(m_user);
    const std::size_t characters = SessionRelay::c_inFlightBytes + 1024;  // a byte each in UTF-8
    FromJs(std::wstring(characters, L'x'));
    for (const std::wstring& t : Numbered(0, 5)) FromJs(t);
    ASSERT_EQ(m_user.m_sent.size(), 1u);
    EXPECT_EQ(m_user.m_sent[0].size(), characters);
    EXPECT_EQ(Relay().Waiting(SockId::User), 5u);
    Written(SockId::User, 1);
    ASSERT_EQ(m_user.m_sent.size(), 6u);
    EXPECT_EQ(std::vector<std::wstring>(m_user.m_sent.begin() + 1, m_user.m_sent.end()), Numbered(0, 5));
    EXPECT_EQ(Relay().Dropped(), 0u);
    EXPECT_TRUE(m_errors.empty());
}

// A "send" the relay has to drop is answered with its own refusal; other frames dropped in
// the same run still cost one error.
TEST_F(RelayFixture, DroppedSendsAreRefusedEachOtherFramesWithOneErrorARun) {
    struct Case {
        const char* m_name;
        bool m_attach;
        std::size_t m_fits;
        std::wstring m_reason;
    };
    const std::vector<Case> cases = {
        {"early frames", false, SessionRelay::c_earlyLimits.m_frames, SessionRelay::c_earlyDropText},
        {"a full send queue", true, SessionRelay::c_maxInFlight + SessionRelay::c_sendLimits.m_frames,
         L"Frames are dropped: too many wait to be sent to User"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        LogTesting::CapturedRoot logs;
        FakeSocket js;
        FakeSocket user;
        std::vector<std::wstring> errors;
        std::vector<std::wstring> refusals;
        SessionRelay relay(
            logs.R(), js, [&](const std::wstring& info) { errors.push_back(info); },
            [&](std::int64_t id, const std::wstring& reason) { refusals.push_back(RefusalText(id, reason)); });
        if (c.m_attach) relay.AttachUser(user);
        for (std::size_t i = 0; i < c.m_fits; ++i) relay.OnFrame(SockId::Js, ObWebSock::WsData(L"f"));
        for (const ObWebSock::WsData& send : Sends(1, 4)) relay.OnFrame(SockId::Js, send);
        relay.OnFrame(SockId::Js, ObWebSock::WsData(std::wstring(L"not a send")));
        relay.OnFrame(SockId::Js, ObWebSock::WsData(std::wstring(L"{\"type\": \"request_info\", \"id\": 9}")));
        relay.OnFrame(SockId::Js, ObWebSock::WsData(Send(4)));
        EXPECT_EQ(relay.Dropped(), 6u);
        EXPECT_EQ(refusals, Refusals(1, 5, c.m_reason));
        EXPECT_EQ(errors, std::vector<std::wstring>{c.m_reason});
    }
}

std::wstring Recv(std::int64_t idOrig) {
    return L"{\"ver\": \"1.1\", \"type\": \"recv\", \"id\": 0, \"data\": \"d\", \"id_orig\": " +
           std::to_wstring(idOrig) + L"}";
}

std::wstring HubRefusal(std::int64_t idOrig) {
    return L"{\"ver\": \"1.1\", \"type\": \"error\", \"id\": 0, \"name\": \"bad_state_for_send\", \"id_orig\": " +
           std::to_wstring(idOrig) + L"}";
}

// The user process's connection fails: each "send" it has not answered is refused with its
// id, in the order sent (those written to it, those its socket had not written, those waiting
// here), then each that comes later; after the close nothing more is sent.
TEST_F(RelayFixture, ALostUserProcessHasEachSendItHasNotAnsweredRefusedInOrder) {
    const std::wstring failure = L"User socket is disconnected";
    Relay().AttachUser(m_user);
    for (const ObWebSock::WsData& send : Sends(1, 71)) Relay().OnFrame(SockId::Js, send);
    Written(SockId::User, 4);  // 1 to 4 written; 5 to 68 in the layer, 69 and 70 here
    ASSERT_EQ(Relay().Waiting(SockId::User), 2u);
    // A relaying user process answers 2 and 4 (an echo, its own refusal) after it has read
    // 1 to 6, and writes a message that names none: 1, 3, 5 and 6 stay unanswered.
    Relay().OnFrame(SockId::User, ObWebSock::WsData(Recv(2)));
    Relay().OnFrame(SockId::User, ObWebSock::WsData(HubRefusal(4)));
    Relay().OnFrame(SockId::User, ObWebSock::WsData(Recv(1000)));
    EXPECT_EQ(Relay().Unanswered(), 66u);
    // Its socket hands back the rest as not written, with a frame that names no send among them.
    Relay().OnUserUnsent(Joined(Sends(7, 30), Joined({ObWebSock::WsData(std::wstring(L"no send"))}, Sends(30, 69))));
    EXPECT_TRUE(m_refusals.empty());  // the failure's text comes with its error
    Relay().UserLost(failure);
    EXPECT_TRUE(Relay().IsUserLost());
    EXPECT_EQ(Relay().Waiting(SockId::User), 0u);
    EXPECT_EQ(Relay().Unanswered(), 0u);
    FromJs(Send(71));
    FromJs(L"another non-send");
    std::vector<std::wstring> expected;
    for (const std::int64_t id : {1, 3, 5, 6}) expected.push_back(RefusalText(id, SessionRelay::c_unreadText + failure));
    expected = Joined(expected, Refusals(7, 71, SessionRelay::c_unsentText + failure));
    expected = Joined(expected, Refusals(71, 72, SessionRelay::c_lostText + failure));
    EXPECT_EQ(m_refusals, expected);
    EXPECT_EQ(Relay().GivenUp(), 71u);
    EXPECT_EQ(m_user.m_sent.size(), 68u);  // nothing sent to the lost socket

    // A send that met the failure before it was known comes back after it, alone: it was
    // answered with the others already; so was one whose echo is reported behind the failure.
    Relay().OnUserUnsent(Sends(68, 69));
    const std::size_t toJs = m_js.m_sent.size() + Relay().Waiting(SockId::Js);
    Relay().OnFrame(SockId::User, ObWebSock::WsData(Recv(5)));
    EXPECT_EQ(m_refusals.size(), expected.size());
    EXPECT_EQ(m_js.m_sent.size() + Relay().Waiting(SockId::Js), toJs);

    Relay().SendToJs(L"notice");
    Written(SockId::Js, 100);  // more than the layer takes at once went to the desktop application
    Relay().CloseJs(1011, "gone");
    ASSERT_TRUE(m_js.m_closed);
    EXPECT_EQ(m_js.m_closeCode, 1011);
    EXPECT_EQ(m_js.m_closeReason, "gone");
    // The answers of the user process went to the desktop application before.
    ASSERT_EQ(m_js.m_sent.size(), 3 + m_refusals.size() + 1);
    EXPECT_EQ(m_js.m_sent.back(), L"notice");
    // Nothing answers a send after the close; nothing goes to the closed socket.
    const std::size_t refused = m_refusals.size();
    FromJs(Send(90));
    Relay().SendToJs(L"late");
    EXPECT_EQ(m_refusals.size(), refused);
    EXPECT_EQ(m_js.m_sent.size(), 3 + refused + 1);
    EXPECT_TRUE(m_errors.empty());
}

// The socket's report of what it did not write need not be the last sends handed to it (it
// may have taken more after the write that failed): each send is still answered once.
TEST_F(RelayFixture, SendsReportedUnwrittenFromTheMiddleAreAnsweredOnceEach) {
    const std::wstring failure = L"User socket is disconnected";
    Relay().AttachUser(m_user);
    for (const ObWebSock::WsData& send : Sends(1, 11)) Relay().OnFrame(SockId::Js, send);
    Written(SockId::User, 10);
    Relay().OnUserUnsent(Sends(3, 5));
    Relay().UserLost(failure);
    std::vector<std::wstring> expected;
    for (const std::int64_t id : {1, 2, 5, 6, 7, 8, 9, 10}) {
        expected.push_back(RefusalText(id, SessionRelay::c_unreadText + failure));
    }
    EXPECT_EQ(m_refusals, Joined(expected, Refusals(3, 5, SessionRelay::c_unsentText + failure)));
    EXPECT_EQ(Relay().GivenUp(), 10u);
}

// Sends read after the loss, while the close waits behind their answers, are answered too;
// the desktop application's socket is held from the close's request on.
TEST_F(RelayFixture, SendsReadBeforeTheCloseIsWrittenAreAnswered) {
    Relay().AttachUser(m_user);
    Relay().UserLost(L"lost");
    Relay().SendToJs(L"notice");
    for (const ObWebSock::WsData& send : Sends(1, 80)) Relay().OnFrame(SockId::Js, send);
    Relay().CloseJs(1011, "gone");
    EXPECT_TRUE(m_js.Held());
    EXPECT_FALSE(m_js.m_closed);
    FromJs(Send(80));  // on its way when the hold began
    Written(SockId::Js, 200);
    ASSERT_TRUE(m_js.m_closed);
    EXPECT_FALSE(m_js.Held());  // the connection's end is read
    EXPECT_EQ(m_refusals, Refusals(1, 81, SessionRelay::c_lostText + std::wstring(L"lost")));
    EXPECT_EQ(m_js.m_sentBeforeClose, 81u);
    FromJs(Send(81));
    EXPECT_EQ(m_refusals.size(), 80u);
}

// The relay's own answers are never dropped: past the desktop application's bound they still
// queue, and its socket is held while they back up, so that it cannot outrun them.
TEST_F(RelayFixture, RefusalsAreNeverDroppedTheDesktopApplicationWaitsForThem) {
    Relay().AttachUser(m_user);
    Relay().UserLost(L"lost");
    const std::int64_t burst = static_cast<std::int64_t>(SessionRelay::c_maxInFlight + SessionRelay::c_sendLimits.m_frames) + 500;
    std::size_t heldAt = 0;
    for (std::int64_t id = 1; id <= burst; ++id) {
        FromJs(Send(id));
        if (heldAt == 0 && m_js.Held()) heldAt = static_cast<std::size_t>(id);
    }
    EXPECT_EQ(heldAt, SessionRelay::c_maxInFlight + SessionRelay::c_waitHighWater.m_frames);
    EXPECT_EQ(Relay().Dropped(), 0u);
    Written(SockId::Js, static_cast<int>(burst));
    EXPECT_FALSE(m_js.Held());
    EXPECT_EQ(m_js.m_sent, Refusals(1, burst + 1, SessionRelay::c_lostText + std::wstring(L"lost")));
    EXPECT_TRUE(m_errors.empty());
}

// Answers free their sends whatever their order; an answer naming no send handed, or one
// answered already, changes nothing.
TEST_F(RelayFixture, AnswersCountWhateverTheirOrder) {
    Relay().AttachUser(m_user);
    for (const ObWebSock::WsData& send : Sends(1, 11)) Relay().OnFrame(SockId::Js, send);
    for (const std::int64_t id : {3, 1, 3, 42}) Relay().OnFrame(SockId::User, ObWebSock::WsData(Recv(id)));
    Relay().OnFrame(SockId::User, ObWebSock::WsData(HubRefusal(10)));
    EXPECT_EQ(Relay().Unanswered(), 7u);
    // The same id twice: each answer frees one.
    FromJs(Send(2));
    Relay().OnFrame(SockId::User, ObWebSock::WsData(Recv(2)));
    EXPECT_EQ(Relay().Unanswered(), 7u);
    Relay().OnFrame(SockId::User, ObWebSock::WsData(Recv(2)));
    EXPECT_EQ(Relay().Unanswered(), 6u);
    Relay().UserLost(L"lost");
    std::vector<std::wstring> expected;
    for (const std::int64_t id : {4, 5, 6, 7, 8, 9}) expected.push_back(RefusalText(id, SessionRelay::c_unreadText + std::wstring(L"lost")));
    EXPECT_EQ(m_refusals, expected);
}

std::wstring Taken(std::uint64_t frames) { return Utils::Utf8ToWide(VelorinVdi::Ws2VirtCh::FramesTakenText(frames)); }

// At the bound of sends the user process has not taken on, the desktop application is read no
// further until it says it took more on; messages that name waiting sends by "id_orig" (a far
// side numbering its own sends names them all in turn) never let it go, and no send is
// forgotten: a peer that sends on past the hold has every unanswered send refused at the
// loss, each once, in order.
TEST_F(RelayFixture, TheBoundOfSendsNotTakenOnHoldsTheDesktopApplicationAndForgetsNone) {
    Relay().AttachUser(m_user);
    const auto max = static_cast<std::int64_t>(SessionRelay::c_unansweredMax);
    for (std::int64_t id = 0; id < max; ++id) {
        EXPECT_FALSE(m_js.Held()) << id;
        Relay().OnFrame(SockId::Js, ObWebSock::WsData(Send(id)));
        Relay().OnWritten(SockId::User);
    }
    EXPECT_TRUE(m_js.Held());
    EXPECT_TRUE(Relay().WaitsForTaking());
    for (std::int64_t id = 5; id < 105; ++id) Relay().OnFrame(SockId::User, ObWebSock::WsData(Recv(id)));
    Relay().OnFrame(SockId::User, ObWebSock::WsData(HubRefusal(200)));
    Written(SockId::Js, 101);
    EXPECT_TRUE(m_js.Held());
    EXPECT_EQ(Relay().Untaken(), static_cast<std::size_t>(max));
    EXPECT_EQ(Relay().Unanswered(), static_cast<std::size_t>(max - 101));
    // Its word lets it go; at the bound again it is held again.
    Relay().OnFrame(SockId::User, ObWebSock::WsData(Taken(1)));
    EXPECT_FALSE(m_js.Held());
    EXPECT_EQ(m_js.m_sent.size(), 101u);  // the word itself is never relayed
    Relay().OnFrame(SockId::Js, ObWebSock::WsData(Send(max)));
    Relay().OnWritten(SockId::User);
    EXPECT_TRUE(m_js.Held());
    // A frame the held socket was still reading, and more: kept all the same.
    const std::int64_t over = 3;
    for (std::int64_t id = max + 1; id <= max + over; ++id) {
        Relay().OnFrame(SockId::Js, ObWebSock::WsData(Send(id)));
        Relay().OnWritten(SockId::User);
    }
    EXPECT_EQ(Relay().Unanswered(), static_cast<std::size_t>(max + over - 100));
    Relay().UserLost(L"lost");
    const std::wstring reason = SessionRelay::c_unreadText + std::wstring(L"lost");
    std::vector<std::wstring> expected = Refusals(0, 5, reason);
    expected = Joined(expected, Refusals(105, 200, reason));
    expected = Joined(expected, Refusals(201, max + over + 1, reason));
    EXPECT_EQ(m_refusals, expected);
    for (const std::string& line : m_logs.Lines("Info")) {
        EXPECT_EQ(line.find("no longer kept"), std::string::npos) << line;
    }
}

// The user process's word: its exact form only, never relayed; a count it cannot mean (below
// its last word, beyond the frames handed to it) changes nothing and is logged; any other
// text, however close, is relayed as it came and counts for nothing.
TEST(SessionRelayWord, OnlyTheExactWordCountsAndItIsNeverRelayed) {
    struct Case {
        const char* m_name;
        std::string m_text;
        bool m_relayed;
        std::size_t m_untaken;  // of 5 sends in 6 frames, once 2 frames were said taken on
        bool m_warned;
    };
    const std::vector<Case> cases = {
        {"a count ahead", R"({"type":"frames_taken","count":4})", false, 2, false},
        {"every frame", R"({"type":"frames_taken","count":6})", false, 0, false},
        {"the same count", R"({"type":"frames_taken","count":2})", false, 4, false},
        {"beyond the frames handed", R"({"type":"frames_taken","count":7})", false, 4, true},
        {"below the last word", R"({"type":"frames_taken","count":1})", false, 4, true},
        {"a 64-bit count", R"({"type":"frames_taken","count":18446744073709551615})", false, 4, true},
        {"past 64 bits", R"({"type":"frames_taken","count":18446744073709551616})", true, 4, false},
        {"a leading zero", R"({"type":"frames_taken","count":04})", true, 4, false},
        {"a sign", R"({"type":"frames_taken","count":+4})", true, 4, false},
        {"no count", R"({"type":"frames_taken","count":})", true, 4, false},
        {"a space", R"({"type": "frames_taken","count":4})", true, 4, false},
        {"another key", R"({"type":"frames_taken","count":4,"id":1})", true, 4, false},
        {"text behind it", R"({"type":"frames_taken","count":4} )", true, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        LogTesting::CapturedRoot logs;
        logs.R().SetLevel(ObLogV2::LevelToMask(7), true);
        FakeSocket js;
        FakeSocket user;
        SessionRelay relay(
            logs.R(), js, [](const std::wstring&) {}, [](std::int64_t, const std::wstring&) {});
        relay.AttachUser(user);
        relay.OnFrame(SockId::Js, ObWebSock::WsData(std::wstring(L"no send")));
        for (std::int64_t id = 1; id <= 5; ++id) relay.OnFrame(SockId::Js, ObWebSock::WsData(Send(id)));
        relay.OnFrame(SockId::User, ObWebSock::WsData(Taken(2)));
        ASSERT_EQ(relay.Untaken(), 4u);
        relay.OnFrame(SockId::User, ObWebSock::WsData::FromUtf8(c.m_text));
        EXPECT_EQ(relay.Untaken(), c.m_untaken);
        EXPECT_EQ(js.m_sent,
                  c.m_relayed ? std::vector<std::wstring>{Utils::Utf8ToWide(c.m_text)} : std::vector<std::wstring>{});
        EXPECT_EQ(logs.Lines("Warning").size(), c.m_warned ? 1u : 0u);
        EXPECT_EQ(relay.Unanswered(), 5u);  // taken on is not answered
    }
}

// A far side that takes every send and answers none never holds the desktop application; the
// latest sends taken on up to the bound are kept for a loss, older ones given up with one line
// a run; those not taken on are all kept, answered ones never refused.
TEST(SessionRelayWord, SendsTakenOnAreKeptForALossUpToTheBound) {
    LogTesting::CapturedRoot logs;
    logs.R().SetLevel(ObLogV2::LevelToMask(7), true);
    FakeSocket js;
    FakeSocket user;
    std::vector<std::int64_t> refused;
    SessionRelay::Bounds bounds = SessionRelay::c_bounds;
    bounds.m_unansweredMax = 4;
    SessionRelay relay(
        logs.R(), js, [](const std::wstring&) {}, [&](std::int64_t id, const std::wstring&) { refused.push_back(id); },
        bounds);
    relay.AttachUser(user);
    for (std::int64_t id = 1; id <= 20; ++id) {
        relay.OnFrame(SockId::Js, ObWebSock::WsData(Send(id)));
        relay.OnWritten(SockId::User);
        relay.OnFrame(SockId::User, ObWebSock::WsData(Taken(static_cast<std::uint64_t>(id))));
        EXPECT_FALSE(js.Held()) << id;
    }
    relay.OnFrame(SockId::User, ObWebSock::WsData(Recv(19)));  // an answer spares its send
    for (std::int64_t id = 21; id <= 24; ++id) {
        relay.OnFrame(SockId::Js, ObWebSock::WsData(Send(id)));
        relay.OnWritten(SockId::User);
    }
    EXPECT_TRUE(js.Held());  // four not taken on
    EXPECT_EQ(relay.Unanswered(), 7u);
    relay.UserLost(L"lost");
    EXPECT_EQ(refused, (std::vector<std::int64_t>{17, 18, 20, 21, 22, 23, 24}));
    const std::vector<std::string> lines = logs.Lines("Info");
    std::vector<std::string> forgotten;
    for (const std::string& line : lines) {
        if (line.find("no longer kept") != std::string::npos || line.find("given up") != std::string::npos) {
            forgotten.push_back(line);
        }
    }
    ASSERT_EQ(forgotten.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(forgotten[0],
              "R|Send 1 is no longer kept for an answer: more than 4 sends the user process took on wait for one");
    EXPECT_EQ(LogTesting::FailuresIn(forgotten, "Send taken on unanswered is given up"), 16u);
    for (const std::string& line : logs.Lines("Warning")) {  // a far side that answers none is no fault
        EXPECT_EQ(line.find("no longer kept"), std::string::npos) << line;
    }
}

// The close goes behind what still waits for the desktop application's socket; the session
// hears when the layer has written all before it (its wait for the close's answer starts there).
TEST_F(RelayFixture, TheDesktopApplicationsCloseFollowsEverythingWaitingForIt) {
    Relay().AttachUser(m_user);
    for (const std::wstring& t : Numbered(0, 70)) Relay().OnFrame(SockId::User, ObWebSock::WsData(t));
    ASSERT_EQ(Relay().Waiting(SockId::Js), 70 - SessionRelay::c_maxInFlight);
    Relay().UserLost(L"lost");
    Relay().SendToJs(L"notice");
    Relay().CloseJs(1011, "gone");
    EXPECT_FALSE(m_js.m_closed);
    Written(SockId::Js, 6);
    EXPECT_FALSE(m_js.m_closed);
    Written(SockId::Js, 1);
    ASSERT_TRUE(m_js.m_closed);
    EXPECT_EQ(m_js.m_sentBeforeClose, 71u);
    EXPECT_EQ(m_js.m_sent.back(), L"notice");
    Written(SockId::Js, static_cast<int>(SessionRelay::c_maxInFlight) - 1);
    EXPECT_EQ(m_js.m_closeNext, 0);
    Written(SockId::Js, 2);
    EXPECT_EQ(m_js.m_closeNext, 1);
}

// A user process backed up held the desktop application's socket: once it is lost, the
// desktop application's frames are answered at once, so its socket is let go once those
// answers are out.
TEST_F(RelayFixture, ALostUserProcessLetsTheDesktopApplicationsSocketGo) {
    Relay().AttachUser(m_user);
    const int toHold = static_cast<int>(SessionRelay::c_maxInFlight + SessionRelay::c_waitHighWater.m_frames);
    for (const ObWebSock::WsData& send : Sends(1, toHold + 1)) Relay().OnFrame(SockId::Js, send);
    ASSERT_TRUE(m_js.Held());
    Relay().UserLost(L"lost");
    EXPECT_EQ(m_refusals, Joined(Refusals(1, SessionRelay::c_maxInFlight + 1, SessionRelay::c_unreadText + std::wstring(L"lost")),
                                 Refusals(SessionRelay::c_maxInFlight + 1, toHold + 1,
                                          SessionRelay::c_unsentText + std::wstring(L"lost"))));
    EXPECT_TRUE(m_js.Held());  // its answers back up
    Written(SockId::Js, toHold);
    EXPECT_FALSE(m_js.Held());
}

TEST_F(RelayFixture, AWriteReportWithNothingInFlightIsIgnored) {
    Relay().AttachUser(m_user);
    Written(SockId::User, 2);
    FromJs(L"a");
    EXPECT_EQ(m_user.m_sent, std::vector<std::wstring>{L"a"});
}

// A peer that goes on past the bounds costs the log one line per run and the run's count,
// not a line per frame.
TEST(SessionRelayLog, ARunOfFailuresIsOneLineAndItsCount) {
    constexpr int c_burst = 1000;
    struct Case {
        const char* m_name;
        std::function<void(SessionRelay&, FakeSocket& user)> m_burst;
        std::string m_kind;
        std::string m_first;
    };
    const std::size_t fits = SessionRelay::c_maxInFlight + SessionRelay::c_sendLimits.m_frames;
    const std::vector<Case> cases = {
        {"early frames beyond the bound",
         [](SessionRelay& relay, FakeSocket&) {
             for (std::size_t i = 0; i < SessionRelay::c_earlyLimits.m_frames + c_burst; ++i) {
                 relay.OnFrame(SockId::Js, ObWebSock::WsData(L"e"));
             }
         },
         "Frames are dropped: too many wait for the user process",
         "R|Frames are dropped: too many wait for the user process"},
        {"a full send queue, until it drains",
         [fits](SessionRelay& relay, FakeSocket& user) {
             relay.AttachUser(user);
             for (std::size_t i = 0; i < fits + c_burst; ++i) relay.OnFrame(SockId::Js, ObWebSock::WsData(L"f"));
             for (std::size_t i = 0; i < fits; ++i) relay.OnWritten(SockId::User);
         },
         "Frames are dropped: too many wait to be sent to User",
         "R|Frames are dropped: too many wait to be sent to User"},
        {"binary frames",
         [](SessionRelay& relay, FakeSocket& user) {
             relay.AttachUser(user);
             for (int i = 0; i < c_burst; ++i) {
                 relay.OnFrame(SockId::User, ObWebSock::WsData(Utils::ByteArray(std::string("bin"))));
             }
             relay.OnFrame(SockId::User, ObWebSock::WsData(L"text"));
         },
         "Recv binary data", "R|Recv binary data on User sock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        LogTesting::CapturedRoot logs;
        logs.R().SetLevel(ObLogV2::LevelToMask(7), true);
        FakeSocket js;
        FakeSocket user;
        {
            SessionRelay relay(
                logs.R(), js, [](const std::wstring&) {}, [](std::int64_t, const std::wstring&) {});
            c.m_burst(relay, user);
        }
        const std::vector<std::string> lines = logs.Lines("Warning");
        ASSERT_GE(lines.size(), 2u);
        // One more a second at most while the run goes on: a slow build takes a few.
        EXPECT_LE(lines.size(), 10u);
        EXPECT_EQ(lines.front(), c.m_first);
        EXPECT_NE(lines.back().find("more since the last line"), std::string::npos) << lines.back();
        EXPECT_EQ(LogTesting::FailuresIn(lines, c.m_kind), static_cast<std::uint64_t>(c_burst));
    }
}

}  // namespace

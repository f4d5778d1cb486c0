#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeTiming.h"
#include "FakeWsTransp.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObLogV2/FailureRunLines.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/WsLeg.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace std::chrono_literals;
using VelorinVdi::Common::IWsLegEvents;
using VelorinVdi::Common::IWsTransp;
using VelorinVdi::Common::WsLeg;
using WsLegTesting::Clock;
using WsLegTesting::FakeWsTransp;

constexpr auto c_waitLimit = 10s;

// What the leg told its owner: each state's text, or "data <id>"; read from any thread.
class Recorder : public IWsLegEvents {
public:
    void WsState(const StateInfo& info) override { Add(info.ToString()); }
    void WsOnData(const VelorinVdi::Ws2VirtCh::Message& msg) override {
        Add(L"data " + std::to_wstring(msg.m_msg->m_id));
        if (m_throwOnData) throw std::runtime_error("owner failed");
    }

    void WsDataRefused(const std::vector<std::int64_t>& originIds, const std::wstring& reason) override {
        std::wstring text = L"refused";
        for (const std::int64_t id : originIds) text += L" " + std::to_wstring(id);
        Add(text + L": " + reason);
    }

    bool m_throwOnData = false;  // set before the thread runs the leg

    std::vector<std::wstring> Texts() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    bool WaitFor(std::size_t count) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, c_waitLimit, [&] { return m_texts.size() >= count; });
    }

private:
    void Add(std::wstring text) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(std::move(text));
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::wstring> m_texts;
};

std::wstring SendText(std::int64_t id) {
    return L"{\"ver\": \"1.1\", \"type\": \"send\", \"id\": " + std::to_wstring(id) + L", \"data\": \"d\"}";
}

// "<type> <id>" and, for an error, " <name>" and " id_orig <n>" when it has one.
std::wstring Summary(const std::wstring& text) {
    const Utils::JsonNode node(text);
    std::wstring summary = node[L"type"].ValueToString() + L" " + node[L"id"].ValueToString();
    if (const auto name = node.FindByPath(L"name")) summary += L" " + name->ValueToString();
    if (const auto orig = node.FindByPath(L"id_orig")) summary += L" id_orig " + orig->ValueToString();
    return summary;
}

std::vector<std::wstring> Summaries(const std::vector<std::wstring>& texts) {
    std::vector<std::wstring> out;
    for (const std::wstring& t : texts) out.push_back(Summary(t));
    return out;
}

// A leg over a fake transport on a message thread of its own, as the hub runs it.
class WsLegOnThread : public testing::Test {
protected:
    ~WsLegOnThread() override {
        if (m_runner) {
            OnThread([this] {
                m_leg.reset();
                m_transp.reset();
            });
        }
    }

    void Start(const WsLeg::Pacing& pacing, bool connected = false,
               std::size_t readMessageMax = ObWebSock::c_defaultReadMessageMax) {
        m_log.SetLevel(ObLogV2::LevelToMask(7), true);
        m_runner = std::make_unique<iCore::ThreadRunnerFunc>(
            iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "WsLegTest"), [&](iCore::MsgThread& t) {
                m_thread = &t;
                m_transp = std::make_unique<FakeWsTransp>(connected, readMessageMax);
                m_leg = std::make_unique<WsLeg>(m_log, m_events, m_transp.get(), pacing, m_timing.Make());
            });
    }

    void OnThread(const boost::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }
    void Fire(const IWsTransp::Event& ev) {
        OnThread([&] { m_transp->Fire(ev); });
    }
    void Advance(int ms) {
        OnThread([&] { m_timing.Advance(ms); });
    }

    std::vector<std::string> Lines(const std::string& tag) {
        std::vector<std::string> lines;
        OnThread([&] { lines = m_captured.Lines(tag); });
        return lines;
    }

    LogTesting::CapturedRoot m_captured;
    ObLogV2::Log m_log{m_captured.R(), "Hub", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    Recorder m_events;
    TimingTesting::FakeTiming m_timing;  // on the leg's thread only
    iCore::MsgThread* m_thread = nullptr;
    std::unique_ptr<FakeWsTransp> m_transp;
    std::unique_ptr<WsLeg> m_leg;
    std::unique_ptr<iCore::ThreadRunnerFunc> m_runner;
};

TEST_F(WsLegOnThread, BadTextsAreReportedEachTimeAndAnsweredOncePerConnection) {
    Start({});
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvData{L"secret payload"});
    Fire(IWsTransp::EvData{L"{\"ver\": \"2.0\"}"});
    Fire(IWsTransp::EvState{false});
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvData{L"[]"});
    Fire(IWsTransp::EvData{SendText(7)});

    const std::vector<std::wstring> states = m_events.Texts();
    ASSERT_EQ(states.size(), 7u);
    EXPECT_EQ(states[0], L"Connected");
    EXPECT_TRUE(states[1].starts_with(L"ProtoErr('Failed to parse msg of 14 chars\nException: ")) << states[1];
    EXPECT_EQ(states[2], L"ProtoErr('Failed to parse msg of 14 chars\nException: Bad version: 2.0')");
    EXPECT_EQ(states[3], L"Disconnected");
    EXPECT_EQ(states[4], L"Connected");
    EXPECT_TRUE(states[5].starts_with(L"ProtoErr('Failed to parse msg of 2 chars\nException: ")) << states[5];
    EXPECT_EQ(states[6], L"data 7");

    // One reply per connection, each numbered from 0 by its connection's protocol.
    const std::vector<std::wstring> sent = m_transp->Texts();
    EXPECT_EQ(Summaries(sent), (std::vector<std::wstring>{L"error 0 bad_msg_format", L"error 0 bad_msg_format"}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(Utils::JsonNode(sent[0])[L"info"].ValueToString().starts_with(
        L"Failed to parse msg:\n'secret payload'\nException: "));
    EXPECT_TRUE(Utils::JsonNode(sent[1])[L"info"].ValueToString().starts_with(L"Failed to parse msg:\n'[]'\nException: "));

    // Above debug level the log has the lengths, never the texts.
    const std::vector<std::string> warnings = Lines("Warning");
    ASSERT_EQ(warnings.size(), 3u);
    for (const std::string& w : warnings) {
        EXPECT_TRUE(w.starts_with("R.Hub.WsLeg|Failed to parse msg")) << w;  // a run's count too
        EXPECT_EQ(w.find("secret"), std::string::npos) << w;
    }
    EXPECT_TRUE(Lines("BadMsg").empty());
}

// A client back inside the transport's reconnect window keeps its conversation (the same
// protocol: ids go on, no new state) but is a new connection: its first bad text is answered
// too, and it is told of the texts the window refused.
TEST_F(WsLegOnThread, AResumedClientGetsItsOwnParseErrorAndHearsOfRefusedTexts) {
    Start({});
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvData{L"bad one"});
    Fire(IWsTransp::EvData{L"bad two"});
    Fire(IWsTransp::EvResumed{0});
    Fire(IWsTransp::EvData{L"bad three"});
    Fire(IWsTransp::EvResumed{5});
    Fire(IWsTransp::EvData{SendText(4)});

    const std::vector<std::wstring> sent = m_transp->Texts();
    EXPECT_EQ(Summaries(sent),
              (std::vector<std::wstring>{L"error 0 bad_msg_format", L"error 1 bad_msg_format", L"error 2 generic"}));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(Utils::JsonNode(sent[1])[L"info"].ValueToString().starts_with(L"Failed to parse msg:\n'bad three'"));
    EXPECT_EQ(Utils::JsonNode(sent[2])[L"info"].ValueToString(),
              L"5 messages to this application were refused while it reconnected: the reconnect buffer was full");
    EXPECT_FALSE(Utils::JsonNode(sent[2]).FindByPath(L"id_orig"));
    const std::vector<std::wstring> states = m_events.Texts();
    ASSERT_EQ(states.size(), 5u);  // no state change for a resumed client
    EXPECT_EQ(states[0], L"Connected");
    EXPECT_EQ(states[4], L"data 4");
}

// Texts the transport refuses: the relayed data among them is named to the owner by its
// far-side ids, in order; the bridge's own notices and anything unreadable are left out.
TEST_F(WsLegOnThread, RefusedRelayedDataIsNamedByItsFarSideIds) {
    Start({});
    std::string written;
    const auto writer = VelorinVdi::Ws2VirtCh::Protocol::Utf8(
        m_log, [&written](std::string text) { written = std::move(text); },
        VelorinVdi::Ws2VirtCh::Protocol::DefaultLimits());
    writer->Send(VelorinVdi::Ws2VirtCh::MsgRecv(42, Utils::Utf8Text::FromBytes("payload")));
    ASSERT_FALSE(written.empty());
    const std::vector<std::string> texts = {
        written,
        R"({"ver": "1.1", "type": "transport_state", "id": 1, "connected": true})",
        R"({"ver": "1.1", "type": "recv", "id": 2, "id_orig": "7", "data": "x"})",
        R"({"ver": "1.1", "type": "recv", "id": 3, "data": "x"})",
        "not json",
        R"({"ver": "1.1", "type": "recv", "id": 4, "id_orig": -3, "data": "x"})",
    };
    IWsTransp::EvRefused refused;
    for (const std::string& text : texts) refused.texts.push_back(ObWebSock::WsData::FromUtf8(text));
    refused.reason = L"gone";
    Fire(refused);
    Fire(IWsTransp::EvRefused{{ObWebSock::WsData::FromUtf8("[]")}, L"nothing of ours"});
    EXPECT_EQ(m_events.Texts(), std::vector<std::wstring>{L"refused 42 -3: gone"});
    EXPECT_TRUE(m_transp->Texts().empty());  // the peer is not the one to tell
}

// Texts refused as written to a connection that failed: those up to the last one the peer
// answered count as handled, but only a peer known to answer so names them, only by the
// "id_orig" its "send" carries (its own "id" numbers its own sends and meets the relayed
// texts' numbers by chance), and only once the connection has shown it: an answer naming a
// text written to it. Until then the transport reads the peer by the kernel's counts, and is
// told once the peer has shown it. Each case is a connection of its own.
TEST_F(WsLegOnThread, OnlyAnAnswerThatNamesARefusedTextCountsItHandled) {
    Start({});
    const auto recv = [](int idOrig) {
        return R"({"ver": "1.1", "type": "recv", "id": 9, "id_orig": )" + std::to_string(idOrig) + R"(, "data": "x"})";
    };
    const auto send = [](const std::string& more) {
        return R"({"ver": "1.1", "type": "send", "id": 2, "data": "d")" + more + "}";
    };
    struct Case {
        const char* what;
        bool peerAnswersSo;
        std::string peerSend;
        bool written;
        int firstWritten;   // the texts written to the connection: firstWritten..4
        std::wstring told;  // empty: nothing refused
        int shown;          // the transport told the peer has shown it
    };
    const Case cases[] = {
        {"its own id is a refused text's", true, send(""), true, 0, L"refused 0 1 2 3 4: gone", 0},
        {"its own id is a refused text's, the answer names another", true, send(R"(, "id_orig": 7)"), true, 0,
         L"refused 0 1 2 3 4: gone", 0},
        {"its answer names a refused text", true, send(R"(, "id_orig": 2)"), true, 0, L"refused 3 4: gone", 1},
        {"its answer names the last", true, send(R"(, "id_orig": 4)"), true, 0, L"", 1},
        {"an answer of a peer not known to answer so", false, send(R"(, "id_orig": 2)"), true, 0,
         L"refused 0 1 2 3 4: gone", 0},
        {"texts never written", true, send(R"(, "id_orig": 2)"), false, 0, L"refused 0 1 2 3 4: gone", 1},
        {"its answer names no text written to this connection", true, send(R"(, "id_orig": 2)"), true, 3,
         L"refused 0 1 2 3 4: gone", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = m_events.Texts().size();
        int shown = 0;
        OnThread([&] {
            m_transp->m_answersNameTexts = c.peerAnswersSo;
            m_transp->m_namedAnswersShown = 0;
            m_transp->Fire(IWsTransp::EvState{true});
            for (int id = c.firstWritten; id < 5; ++id) m_leg->Proto()->Send(VelorinVdi::Ws2VirtCh::MsgRecv(id, L"x"));
            m_transp->Fire(IWsTransp::EvData(ObWebSock::WsData::FromUtf8(c.peerSend)));
            IWsTransp::EvRefused refused{{}, L"gone", c.written};
            for (int id = 0; id < 5; ++id) refused.texts.push_back(ObWebSock::WsData::FromUtf8(recv(id)));
            m_transp->Fire(refused);
            shown = m_transp->m_namedAnswersShown;
        });
        std::vector<std::wstring> expected = {L"Connected", L"data 2"};
        if (!c.told.empty()) expected.push_back(c.told);
        const std::vector<std::wstring> told = m_events.Texts();
        EXPECT_EQ(std::vector<std::wstring>(told.begin() + static_cast<std::ptrdiff_t>(before), told.end()), expected);
        EXPECT_EQ(shown, c.shown);
    }
}

// The transport refuses longer frames itself; the leg does not parse a longer text either.
TEST_F(WsLegOnThread, TextsAreBoundedByTheTransportsReadMaximum) {
    const std::size_t limit = SendText(1).size();
    Start({}, false, limit);
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvData{SendText(1)});
    Fire(IWsTransp::EvData{SendText(12)});
    EXPECT_EQ(m_events.Texts(), (std::vector<std::wstring>{
                                    L"Connected",
                                    L"data 1",
                                    L"ProtoErr('Failed to parse msg of " + std::to_wstring(limit + 1) +
                                        L" chars\nException: Message is longer than " + std::to_wstring(limit) +
                                        L" characters')",
                                }));
}

TEST_F(WsLegOnThread, WholeBadTextsGoToTheDebugLevelOnly) {
    Start({});
    m_log.SetLevel(ObLogV2::LevelToMask(16), true);
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvData{L"secret payload"});
    const std::vector<std::string> lines = Lines("BadMsg");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("R.Hub.WsLeg|Failed to parse msg:\n'secret payload'\nException: ")) << lines[0];
}

TEST_F(WsLegOnThread, EveryConnectionNumbersItsOwnMessagesFromZero) {
    Start({});
    Fire(IWsTransp::EvData{SendText(1)});  // before any connection: no protocol
    EXPECT_EQ(Lines("Warning"), std::vector<std::string>{"R.Hub.WsLeg|proto is empty"});
    OnThread([&] { EXPECT_EQ(m_leg->Proto(), nullptr); });

    const VelorinVdi::Ws2VirtCh::MsgTranspState state(true, false, false);
    Fire(IWsTransp::EvState{true});
    OnThread([&] {
        m_leg->Proto()->Send(state);
        m_leg->Proto()->Send(state);
    });
    Fire(IWsTransp::EvError{L"Client error: gone"});
    // A disconnection keeps the protocol until the next connection.
    OnThread([&] { m_leg->Proto()->Send(state); });
    Fire(IWsTransp::EvState{true});
    OnThread([&] { m_leg->Proto()->Send(state); });

    EXPECT_EQ(Summaries(m_transp->Texts()), (std::vector<std::wstring>{L"transport_state 0", L"transport_state 1",
                                                                       L"transport_state 2", L"transport_state 0"}));
    EXPECT_EQ(m_events.Texts(), (std::vector<std::wstring>{L"Connected", L"Disconnected('WebSocket error: Client error: "
                                                                         L"gone')",
                                                           L"Connected"}));
    EXPECT_EQ(Lines("Info"), (std::vector<std::string>{
                                 "R.Hub.WsLeg|State changed: Connected",
                                 "R.Hub.WsLeg|State changed: Disconnected('WebSocket error: Client error: gone')",
                                 "R.Hub.WsLeg|State changed: Connected",
                             }));
}

// A transport tells an end twice (its error, then its state): the hub, and the console,
// hear it once. A peer's polite close is an end, not an error.
TEST_F(WsLegOnThread, EachEndIsOneDisconnectedThatSaysWhetherItWasAnError) {
    Start({});
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvError{L"Client error: ClosedError 'gracefully closed'", true});
    Fire(IWsTransp::EvState{false});
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvError{L"Client error: reset"});
    Fire(IWsTransp::EvState{false});
    Fire(IWsTransp::EvState{true});
    Fire(IWsTransp::EvState{false});
    EXPECT_EQ(m_events.Texts(),
              (std::vector<std::wstring>{L"Connected", L"Disconnected('closed by the peer: Client error: ClosedError "
                                                       L"'gracefully closed'')",
                                         L"Connected", L"Disconnected('WebSocket error: Client error: reset')",
                                         L"Connected", L"Disconnected"}));
}

TEST_F(WsLegOnThread, ATransportConnectedBeforeTheLegIsAFreshConnection) {
    Start({}, true);
    ASSERT_TRUE(m_events.WaitFor(1));
    Fire(IWsTransp::EvStartListening{ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 10120)});
    EXPECT_EQ(m_events.Texts(), std::vector<std::wstring>{L"Connected"});
    EXPECT_EQ(Lines("Info"), (std::vector<std::string>{
                                 "R.Hub.WsLeg|State changed: Connected",
                                 "R.Hub.WsLeg|Unhandled WS transp event: VelorinVdi::Common::IWsTransp::EvStartListening",
                             }));
}

TEST_F(WsLegOnThread, WithoutPacingAMessageReachesTheOwnerInsideTheEvent) {
    Start({});
    OnThread([&] {
        m_transp->Fire(IWsTransp::EvState{true});
        m_transp->Fire(IWsTransp::EvData{SendText(3)});
        EXPECT_EQ(m_events.Texts(), (std::vector<std::wstring>{L"Connected", L"data 3"}));
    });
}

TEST_F(WsLegOnThread, WhatTheOwnerThrowsIsNoParseFailure) {
    m_events.m_throwOnData = true;
    Start({});
    Fire(IWsTransp::EvState{true});
    EXPECT_THROW(Fire(IWsTransp::EvData{SendText(4)}), std::runtime_error);
    EXPECT_EQ(m_events.Texts(), (std::vector<std::wstring>{L"Connected", L"data 4"}));
    EXPECT_TRUE(m_transp->Texts().empty());
}

TEST_F(WsLegOnThread, PacedReceivingKeepsOrderAndSpacing) {
    constexpr int c_delayMs = 100;
    Start({c_delayMs, 0});
    OnThread([&] {
        m_transp->Fire(IWsTransp::EvState{true});
        for (int id = 10; id < 13; ++id) m_transp->Fire(IWsTransp::EvData{SendText(id)});
    });
    // The leg counts the first spacing from its construction; each message then waits a
    // whole delay after the one before, however long it has waited already.
    const std::vector<std::pair<int, std::vector<std::wstring>>> steps = {
        {c_delayMs - 1, {L"Connected"}},
        {1, {L"Connected", L"data 10"}},
        {c_delayMs - 1, {L"Connected", L"data 10"}},
        {1, {L"Connected", L"data 10", L"data 11"}},
        {c_delayMs - 1, {L"Connected", L"data 10", L"data 11"}},
        {1, {L"Connected", L"data 10", L"data 11", L"data 12"}},
    };
    int at = 0;
    for (const auto& [ms, expected] : steps) {
        at += ms;
        Advance(ms);
        EXPECT_EQ(m_events.Texts(), expected) << "at " << at << " ms";
    }
}

TEST_F(WsLegOnThread, PacedReceivingLetsAMessageThroughAtOnceAfterAQuietDelay) {
    constexpr int c_delayMs = 100;
    Start({c_delayMs, 0});
    Fire(IWsTransp::EvState{true});
    Advance(c_delayMs);
    Fire(IWsTransp::EvData{SendText(1)});
    EXPECT_EQ(m_events.Texts(), (std::vector<std::wstring>{L"Connected", L"data 1"}));
    Advance(c_delayMs / 2);
    Fire(IWsTransp::EvData{SendText(2)});
    EXPECT_EQ(m_events.Texts(), (std::vector<std::wstring>{L"Connected", L"data 1"}));
    Advance(c_delayMs / 2);
    EXPECT_EQ(m_events.Texts(), (std::vector<std::wstring>{L"Connected", L"data 1", L"data 2"}));
}

TEST_F(WsLegOnThread, PacedSendingDelaysEveryMessageAndKeepsOrder) {
    constexpr int c_delayMs = 100;
    Start({0, c_delayMs});
    Fire(IWsTransp::EvState{true});
    const auto send = [&](int i) {
        OnThread([&] { m_leg->Proto()->Send(VelorinVdi::Ws2VirtCh::MsgTranspState(true, i == 1, false)); });
    };
    // Written at 0, 40 and 40 ms: each leaves a whole delay after it was written, in order.
    send(0);
    Advance(40);
    send(1);
    send(2);
    const std::vector<std::pair<int, std::vector<std::wstring>>> steps = {
        {c_delayMs - 40 - 1, {}},
        {1, {L"transport_state 0"}},
        {39, {L"transport_state 0"}},
        {1, {L"transport_state 0", L"transport_state 1", L"transport_state 2"}},
    };
    int at = 40;
    for (const auto& [ms, expected] : steps) {
        at += ms;
        Advance(ms);
        EXPECT_EQ(Summaries(m_transp->Texts()), expected) << "at " << at << " ms";
    }
}

TEST_F(WsLegOnThread, AFullReceiveQueueAnswersTheNextMessageWithAnError) {
    // Nothing leaves the queue during the test.
    Start({600000, 0});
    OnThread([&] {
        m_transp->Fire(IWsTransp::EvState{true});
        for (std::size_t id = 0; id <= WsLeg::c_rxQueueMax; ++id) {
            m_transp->Fire(IWsTransp::EvData{SendText(static_cast<std::int64_t>(id))});
        }
    });
    EXPECT_EQ(m_events.Texts(), std::vector<std::wstring>{L"Connected"});
    EXPECT_EQ(Summaries(m_transp->Texts()), std::vector<std::wstring>{L"error 0 generic id_orig 1000"});
    EXPECT_EQ(Lines("Warning"),
              std::vector<std::string>{"R.Hub.WsLeg|receive queue is full (1000 messages): message 1000 dropped"});
}

// What the peer sends decides how often these happen: a burst costs the log one line and a
// count, not a line a message.
void ExpectOneRun(const std::vector<std::string>& lines, const std::string& kind, const std::string& firstStart,
                  std::uint64_t count) {
    ASSERT_GE(lines.size(), 2u);
    // One more a second at most while the run goes on: a slow build takes a few.
    EXPECT_LE(lines.size(), 10u);
    EXPECT_TRUE(lines.front().starts_with(firstStart)) << lines.front();
    EXPECT_NE(lines.back().find("more since the last line"), std::string::npos) << lines.back();
    EXPECT_EQ(LogTesting::FailuresIn(lines, kind), count);
}

constexpr int c_burst = 1000;

TEST_F(WsLegOnThread, ABurstOfBadTextsIsOneRun) {
    Start({});
    OnThread([&] {
        m_transp->Fire(IWsTransp::EvState{true});
        for (int i = 0; i < c_burst; ++i) m_transp->Fire(IWsTransp::EvData{L"bad"});
        m_transp->Fire(IWsTransp::EvData{SendText(1)});  // ends the run
    });
    ExpectOneRun(Lines("Warning"), "Failed to parse msg", "R.Hub.WsLeg|Failed to parse msg of 3 chars", c_burst);
}

TEST_F(WsLegOnThread, ABurstBeforeAnyConnectionIsOneRun) {
    Start({});
    OnThread([&] {
        for (int i = 0; i < c_burst; ++i) m_transp->Fire(IWsTransp::EvData{SendText(i)});
        m_transp->Fire(IWsTransp::EvState{true});  // ends the run
    });
    ExpectOneRun(Lines("Warning"), "proto is empty", "R.Hub.WsLeg|proto is empty", c_burst);
}

TEST_F(WsLegOnThread, ABurstBeyondTheReceiveQueueIsOneRun) {
    Start({600000, 0});  // nothing leaves the queue during the test
    OnThread([&] {
        m_transp->Fire(IWsTransp::EvState{true});
        for (int id = 0; id < static_cast<int>(WsLeg::c_rxQueueMax) + c_burst; ++id) {
            m_transp->Fire(IWsTransp::EvData{SendText(id)});
        }
        m_leg.reset();  // the run ends with the leg
    });
    ExpectOneRun(Lines("Warning"), "receive queue is full",
                 "R.Hub.WsLeg|receive queue is full (1000 messages): message 1000 dropped", c_burst);
}

// A paused application has the transport refuse what it cannot take one text at a time: each
// is still named to the owner, and the log has one line per run of a reason, with its count.
TEST_F(WsLegOnThread, ARunOfRefusalsIsOneLineWithItsCount) {
    Start({});
    const auto recv = [](int id) {
        return ObWebSock::WsData::FromUtf8(R"({"ver": "1.1", "type": "recv", "id": 0, "id_orig": )" +
                                           std::to_string(id) + R"(, "data": "x"})");
    };
    OnThread([&] {
        m_transp->Fire(IWsTransp::EvState{true});
        for (int id = 0; id < c_burst; ++id) m_transp->Fire(IWsTransp::EvRefused{{recv(id)}, L"buffer full"});
        // Another reason is a run of its own; the next connection ends it.
        m_transp->Fire(IWsTransp::EvRefused{{recv(c_burst), recv(c_burst + 1)}, L"gone"});
        m_transp->Fire(IWsTransp::EvRefused{{recv(c_burst + 2)}, L"gone"});
        m_transp->Fire(IWsTransp::EvResumed{0});
    });
    const std::vector<std::wstring> told = m_events.Texts();
    ASSERT_EQ(told.size(), static_cast<std::size_t>(c_burst) + 3);
    EXPECT_EQ(told[1], L"refused 0: buffer full");
    EXPECT_EQ(told[c_burst], L"refused 999: buffer full");
    EXPECT_EQ(told[c_burst + 1], L"refused 1000 1001: gone");
    EXPECT_EQ(told[c_burst + 2], L"refused 1002: gone");

    const std::vector<std::string> warnings = Lines("Warning");
    const auto second = std::find(warnings.begin(), warnings.end(),
                                  "R.Hub.WsLeg|2 texts to the peer are refused, 2 of them data: gone");
    ASSERT_NE(second, warnings.end());
    ExpectOneRun(std::vector<std::string>(warnings.begin(), second), "Texts to the peer are refused",
                 "R.Hub.WsLeg|1 texts to the peer are refused, 1 of them data: buffer full", c_burst);
    EXPECT_EQ(std::vector<std::string>(second + 1, warnings.end()),
              std::vector<std::string>{"R.Hub.WsLeg|Texts to the peer are refused: 1 more since the last line, the last: "
                                       "1 texts to the peer are refused, 1 of them data: gone"});
}

}  // namespace

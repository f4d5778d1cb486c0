// One connection on a message thread against a peer the test scripts packet by packet.

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StlHarness.h"
#include "iCore/MsgTimerEx.h"

namespace {

using namespace StlTest;

// The far end as the test plays it: its source id, the session and its packet numbers.
struct ScriptedPeer {
    std::uint64_t m_srcId = 99;
    std::uint32_t m_sessionId = 0;
    std::uint16_t m_num = 0;

    Utils::ByteArray Next(StlCmd::Value cmd, const std::string& payload = {}) {
        return Packet(cmd, payload, m_sessionId, m_num++, m_srcId);
    }
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class StlConnectionTest : public StlThreadTest {
protected:
    // A client taken to stConnected by a scripted server.
    StlConnection& ConnectedClient(const StlConfig& config) {
        StlConnection& conn = Make(config, m_cli);
        EXPECT_TRUE(m_journal.WaitCount("cli sent 32", 1));
        const auto sent = m_cli.SentPackets();
        m_peer.m_sessionId = sent.at(0).m_sessionId;
        Deliver(m_cli, m_peer.Next(StlCmd::cmdConnected));
        EXPECT_TRUE(m_journal.WaitCount("cli Connected", 1));
        return conn;
    }

    // A server taken to stConnected by a scripted client.
    StlConnection& ConnectedServer(const StlConfig& config) {
        StlConnection& conn = Make(config, m_srv);
        m_peer.m_sessionId = 5;
        Deliver(m_srv, m_peer.Next(StlCmd::cmdConnect));
        EXPECT_TRUE(m_journal.WaitCount("srv Connected", 1));
        return conn;
    }

    Endpoint m_cli{m_journal, "cli"};
    Endpoint m_srv{m_journal, "srv"};
    ScriptedPeer m_peer;
};

TEST_F(StlConnectionTest, PacketsLeaveInChunksOfTheMaximumSize) {
    StlConfig config = ShortConfig(1);
    config.m_pingPeriodMs = 60000;  // no ping among the chunks
    config.m_maxPacketSize = 42;
    StlConnection& conn = ConnectedClient(config);
    const std::size_t before = m_cli.Sent().size();
    OnThread([&] { conn.SendData(Utils::ByteArray(std::string(10, 'a'))); });
    OnThread([&] { conn.SendData(Utils::ByteArray(std::string(11, 'b'))); });
    const auto sent = m_cli.Sent();
    ASSERT_EQ(sent.size(), before + 3);
    EXPECT_EQ(sent[before].Size(), 42u);
    EXPECT_EQ(sent[before + 1].Size(), 42u);
    EXPECT_EQ(sent[before + 2].Size(), 1u);
}

TEST_F(StlConnectionTest, TwoPacketsInOneChunkAreBothHandledAtOnce) {
    StlConfig config = ShortConfig(1);
    config.m_pingPeriodMs = 60000;
    ConnectedClient(config);
    Deliver(m_cli, Concat({m_peer.Next(StlCmd::cmdData, "one"), m_peer.Next(StlCmd::cmdData, "two")}));
    // Deliver returned: both were handled within that one chunk.
    const auto lines = m_journal.Lines();
    EXPECT_TRUE(Has(lines, "cli Data one"));
    EXPECT_TRUE(Has(lines, "cli Data two"));
}

// A peer may send right behind its cmdConnected (or cmdConnect), so its first data and even
// its close can come in the turn that connects: the owner hears Connected first, then the
// data in order, then the close. Nothing of the new session is dropped.
TEST_F(StlConnectionTest, WhatComesWithTheConnectReachesTheOwnerAfterConnected) {
    struct Role {
        Endpoint& endpoint;
        int mode;
        StlCmd::Value opening;
    };
    for (const Role& role : {Role{m_cli, 1, StlCmd::cmdConnected}, Role{m_srv, 0, StlCmd::cmdConnect}}) {
        const std::string name = role.mode == 1 ? "cli" : "srv";
        SCOPED_TRACE(name);
        StlConfig config = ShortConfig(role.mode);
        config.m_pingPeriodMs = 60000;
        Make(config, role.endpoint);
        ScriptedPeer peer;
        peer.m_sessionId = 5;
        if (role.mode == 1) {
            ASSERT_TRUE(m_journal.WaitCount("cli sent 32", 1));
            peer.m_sessionId = m_cli.SentPackets().at(0).m_sessionId;
        }
        Deliver(role.endpoint, Concat({peer.Next(role.opening), peer.Next(StlCmd::cmdData, "first"),
                                       peer.Next(StlCmd::cmdData, "second"), peer.Next(StlCmd::cmdDisc)}));
        ASSERT_TRUE(m_journal.WaitCount(name + " Disc dcDiscRemote", 1));
        std::vector<std::string> heard;
        for (const auto& line : m_journal.Lines()) {
            if (line.rfind(name + " ", 0) == 0 && line.rfind(name + " sent", 0) != 0) heard.push_back(line);
        }
        const std::vector<std::string> expected{name + " Connected", name + " Data first", name + " Data second",
                                                name + " Disc dcDiscRemote"};
        EXPECT_EQ(heard, expected);
    }
}

TEST_F(StlConnectionTest, UnansweredConnectIsResentInTheSameSession) {
    Make(ShortConfig(1), m_cli);
    ASSERT_TRUE(m_journal.WaitCount("cli sent 32", 4));
    const auto sent = m_cli.SentPackets();
    for (std::uint16_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent.at(i).m_cmd, StlCmd::cmdConnect);
        EXPECT_EQ(sent.at(i).m_num, i);
        EXPECT_EQ(sent.at(i).m_sessionId, sent.at(0).m_sessionId);
        EXPECT_NE(sent.at(i).m_sessionId, 0u);
    }
    // The user hears nothing while the client keeps trying.
    for (const auto& line : m_journal.Lines()) EXPECT_EQ(line.rfind("cli sent", 0), 0u) << line;
}

TEST_F(StlConnectionTest, LostPongEndsTheSessionAndANewSessionIdFollows) {
    ConnectedClient(ShortConfig(1));
    ASSERT_TRUE(m_journal.WaitCount("cli Disc dcRspTimeout", 1));
    ASSERT_TRUE(m_journal.WaitFor([this](const std::vector<std::string>&) {
        const auto sent = m_cli.SentPackets();
        return std::count_if(sent.begin(), sent.end(), [](const StlPacket& p) { return p.m_cmd == StlCmd::cmdConnect; }) >= 2;
    }));
    std::vector<StlPacket> connects;
    for (const auto& p : m_cli.SentPackets()) {
        if (p.m_cmd == StlCmd::cmdConnect) connects.push_back(p);
    }
    EXPECT_NE(connects.at(1).m_sessionId, connects.at(0).m_sessionId);
    EXPECT_EQ(connects.at(1).m_num, 0);
}

TEST_F(StlConnectionTest, ServerWithoutPingsEndsTheSession) {
    ConnectedServer(ShortConfig(0));
    EXPECT_TRUE(m_journal.WaitCount("srv Disc dcRspTimeout", 1));
}

TEST_F(StlConnectionTest, AnotherSessionsConnectEndsTheServersSession) {
    StlConfig config = ShortConfig(0);
    config.m_pingPeriodMs = 60000;  // no watchdog among the steps
    ConnectedServer(config);
    ScriptedPeer other{123, 6, 0};
    Deliver(m_srv, other.Next(StlCmd::cmdConnect));
    EXPECT_TRUE(Has(m_journal.Lines(), "srv Disc dcWrongHeader"));
}

TEST_F(StlConnectionTest, AnotherSessionsPacketsAreOnlyLoggedAtAClient) {
    StlConfig config = ShortConfig(1);
    config.m_pingPeriodMs = 60000;
    ConnectedClient(config);
    ScriptedPeer other{m_peer.m_srcId, m_peer.m_sessionId + 1, 1};
    Deliver(m_cli, other.Next(StlCmd::cmdData, "foreign"));
    Deliver(m_cli, other.Next(StlCmd::cmdConnect));
    Deliver(m_cli, m_peer.Next(StlCmd::cmdData, "own"));
    const auto lines = m_journal.Lines();
    EXPECT_FALSE(Has(lines, "cli Data foreign"));
    EXPECT_TRUE(Has(lines, "cli Data own"));
    for (const auto& line : lines) EXPECT_EQ(line.find("cli Disc"), std::string::npos) << line;
}

TEST_F(StlConnectionTest, GarbageWhileConnectedEndsTheSessionWithBadPacket) {
    StlConfig config = ShortConfig(1);
    config.m_pingPeriodMs = 60000;
    ConnectedClient(config);
    Deliver(m_cli, Concat({Bytes({1, 2, 3, 4, 5}), m_peer.Next(StlCmd::cmdData, "late")}));
    const auto lines = m_journal.Lines();
    EXPECT_TRUE(Has(lines, "cli Disc dcBadPacket"));
    EXPECT_FALSE(Has(lines, "cli Data late"));
}

TEST_F(StlConnectionTest, ZeroChunkSizeIsRefused) {
    StlConfig config = ShortConfig(1);
    config.m_maxPacketSize = 0;
    EXPECT_THROW(Make(config, m_cli), std::exception);
}

TEST_F(StlConnectionTest, PayloadAboveTheBoundIsRefusedNotCut) {
    StlConfig config = ShortConfig(1);
    config.m_pingPeriodMs = 60000;
    config.m_maxPayloadSize = 10;
    StlConnection& conn = ConnectedClient(config);
    const std::size_t before = m_cli.Sent().size();
    OnThread([&] { conn.SendData(Utils::ByteArray(std::string(11, 'x'))); });
    EXPECT_EQ(m_cli.Sent().size(), before);
    OnThread([&] { conn.SendData(Utils::ByteArray(std::string(10, 'x'))); });
    EXPECT_EQ(m_cli.Sent().size(), before + 1);
}

// An owner may act on the Disconnected notice at once: hold or release reading (its own
// reader backed up by the answers the end makes), or send. The session is gone by then:
// nothing is sent on it, no keep-alive starts, no timer of it runs on to end it twice, and
// a new session comes as usual.
struct CloseCase {
    const char* name;
    int mode;
    bool heldBefore;  // reading held while connected (the close then comes from the transport)
    std::function<void(StlConnection&)> inNotice;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class StlCloseNoticeTest : public StlConnectionTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    // Waits a time on the thread's own clock: a time-out that should not come has had its turn.
    void WaitOnThreadMs(int ms) {
        std::unique_ptr<iCore::MsgTimerEx> timer;
        const std::string mark = "waited " + std::to_string(++m_waits);
        OnThread([&] {
            timer = std::make_unique<iCore::MsgTimerEx>(*m_thread);
            timer->Start([this, mark] { m_journal.Add(mark); }, ms, false);
        });
        EXPECT_TRUE(m_journal.WaitCount(mark, 1));
        OnThread([&] { timer.reset(); });
    }

    int m_waits = 0;
};

TEST_P(StlCloseNoticeTest, NothingIsSentOnAClosedSession) {
    const CloseCase& c = GetParam();
    const bool server = c.mode == 0;
    const std::string name = server ? "srv" : "cli";
    Endpoint& endpoint = server ? m_srv : m_cli;
    const StlConfig config = ShortConfig(c.mode);
    StlConnection* made = nullptr;
    if (server) {
        made = &Make(config, m_srv);
        m_peer.m_sessionId = 5;
        // Held in the turn that connects: the session cannot time out before.
        OnThread([&] {
            m_srv.User().OnTransportData(m_peer.Next(StlCmd::cmdConnect));
            if (c.heldBefore) made->HoldReceiving(true);
        });
        ASSERT_TRUE(m_journal.WaitCount("srv Connected", 1));
    } else {
        made = &ConnectedClient(config);
    }
    StlConnection& conn = *made;
    std::size_t sentAtClose = 0;
    endpoint.OnDisconnected([&] {
        sentAtClose = endpoint.Sent().size();
        c.inNotice(conn);
    });
    if (c.heldBefore) {
        ASSERT_TRUE(m_journal.WaitCount(name + " sent 32", 3));  // cmdConnected and keep-alive pongs
        OnThread([&] { endpoint.User().OnTransportError(L"gone"); });
    }
    ASSERT_TRUE(m_journal.WaitFor([&](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(name + " Disc", 0) == 0; });
    }));
    WaitOnThreadMs(3 * (config.m_pingPeriodMs + config.m_respTimeoutMs));

    const auto lines = m_journal.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(name + " Disc", 0) == 0; }), 1);
    const auto sent = endpoint.SentPackets();
    for (std::size_t i = sentAtClose; i < sent.size(); ++i) {
        // A client opens its next session by itself: a cmdConnect of a new session is all it may send.
        EXPECT_FALSE(server) << "sent after the close: " << sent[i].ToString();
        EXPECT_EQ(sent[i].m_cmd, StlCmd::cmdConnect) << sent[i].ToString();
        EXPECT_NE(sent[i].m_sessionId, m_peer.m_sessionId) << sent[i].ToString();
    }

    // Released, the end takes its next session.
    OnThread([&] { conn.HoldReceiving(false); });
    ScriptedPeer next{m_peer.m_srcId + 1, server ? m_peer.m_sessionId + 1 : 0, 0};
    if (!server) {
        ASSERT_TRUE(m_journal.WaitFor([&](const std::vector<std::string>&) { return m_cli.SentPackets().size() > sentAtClose; }));
        next.m_sessionId = m_cli.SentPackets().back().m_sessionId;
    }
    Deliver(endpoint, next.Next(server ? StlCmd::cmdConnect : StlCmd::cmdConnected));
    ASSERT_TRUE(m_journal.WaitCount(name + " Connected", 2));
    Deliver(endpoint, next.Next(StlCmd::cmdData, "again"));
    EXPECT_TRUE(m_journal.WaitCount(name + " Data again", 1));
}

void HoldInNotice(StlConnection& conn) { conn.HoldReceiving(true); }
void ReleaseInNotice(StlConnection& conn) { conn.HoldReceiving(false); }
void SendInNotice(StlConnection& conn) {
    EXPECT_FALSE(conn.IsConnected());
    conn.SendData(Utils::ByteArray(std::string("late")));
    conn.HoldReceiving(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, StlCloseNoticeTest,
                         ::testing::Values(CloseCase{"ServerTimedOutHoldsInTheNotice", 0, false, HoldInNotice},
                                           CloseCase{"ServerHeldReleasesInTheNotice", 0, true, ReleaseInNotice},
                                           CloseCase{"ServerSendsInTheNotice", 0, false, SendInNotice},
                                           CloseCase{"ClientSendsInTheNotice", 1, false, SendInNotice}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The media-bridge-control adapter on a message thread over a fake low-level transport.
// Where a session must come up, the far end is a real server connection of the session
// layer on the same thread, joined to the adapter by the fake. Time is the test's: the
// loss emulator's clock and the reconnect delays are injected.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ObLogV2/LogCapture.h"
#include "RawConfig.h"
#include "SessTranspLayer/StlConnection.h"
#include "Support/Journal.h"
#include "Utils/StringUtils.h"
#include "VdiCommon/MbcAdapter.h"
#include "VdiCommon/MbcAdapterKeys.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using MediaBridgeControl::TranspState;
using VdiCommon::SendDataRes;

std::string Text(const Utils::ByteArray& data) { return std::string(reinterpret_cast<const char*>(data.Data()), data.Size()); }

// Carries every delivery between the adapter and the far end as a message of its own, so
// that nothing runs inside the caller; destroyed first, it drops what is still on the way.
class Link : public iCore::MsgObject {
public:
    explicit Link(iCore::MsgThread& thread) : iCore::MsgObject(thread, NotOwned) {}
    void Post(const std::function<void()>& fn) { PostLambda(fn); }
};

// The far end: the byte transport and the user of a server connection of the session layer.
class FarEnd : public SessTranspLayer::IStlTransport, public SessTranspLayer::IStl2Owner {
public:
    FarEnd(Link& link, Testing::Journal& journal) : m_link(link), m_journal(journal) {}

    bool IsConnected() override { return true; }
    void SetUser(SessTranspLayer::IStlTransport2Owner& owner) override { m_conn = &owner; }
    void Send(const Utils::ByteArray& data) override {
        m_link.Post([this, data] { m_adapter->OnDataRecv(data); });
    }
    void Connected(std::uint64_t) override { m_journal.Add("far Connected"); }
    void ReceiveData(const Utils::ByteArray& data, std::uint64_t) override { m_journal.Add("far data " + Text(data)); }
    void Disconnected(SessTranspLayer::DiscCause cause, std::uint64_t) override {
        m_journal.Add("far Disconnected " + cause.ToString());
    }

    Link& m_link;
    Testing::Journal& m_journal;
    SessTranspLayer::IStlTransport2Owner* m_conn = nullptr;
    VdiCommon::ILowLevelTransportEvents* m_adapter = nullptr;
};

// The adapter's low-level transport: completes every write later with m_result and hands
// written chunks to the far end when there is one.
class FakeLowLevel : public VdiCommon::ILowLevelTransport {
public:
    FakeLowLevel(Link& link, FarEnd& far) : m_link(link), m_far(far) {}
    void Start() override { m_started = true; }
    void HoldReading(bool hold) override { m_holds.push_back(hold); }
    void DropChannel() override { ++m_drops; }
    void Send(const Utils::ByteArray& packet, const SendCompletion& completion) override {
        m_sizes.push_back(packet.Size());
        if (m_takesNothing) {
            m_waiting.push_back({packet, completion});
            return;
        }
        Complete(packet, completion, *m_result);
    }
    // The channel takes again: what waited completes, in order, with res.
    void TakeAgain(SendDataRes res) {
        m_takesNothing = false;
        for (const auto& [packet, completion] : m_waiting) Complete(packet, completion, res);
        m_waiting.clear();
    }

    Link& m_link;
    FarEnd& m_far;
    SendDataRes* m_result = nullptr;
    bool m_started = false;
    bool m_takesNothing = false;  // writes wait uncompleted
    std::vector<std::pair<Utils::ByteArray, SendCompletion>> m_waiting;
    std::size_t m_completed = 0;
    std::vector<std::size_t> m_sizes;  // of every write, in order
    std::vector<bool> m_holds;         // every HoldReading, in order
    int m_drops = 0;                   // DropChannel calls

private:
    void Complete(const Utils::ByteArray& packet, const SendCompletion& completion, SendDataRes res) {
        m_link.Post([this, packet, completion, res] {
            ++m_completed;
            completion(res);
            if (res == SendDataRes(SendDataRes::Ok) && m_far.m_conn != nullptr) m_far.m_conn->OnTransportData(packet);
        });
    }
};

// The adapter's user.
class User : public MediaBridgeControl::IMbcTranspEvents {
public:
    explicit User(Testing::Journal& journal) : m_journal(journal) {}
    void OnStateChanged() override { m_journal.Add("state " + m_transp->GetTranspInfo().m_state.ToString()); }
    void OnRecvData(const Utils::ByteArray& data) override { m_journal.Add("recv " + Text(data)); }
    // With the number of writes completed so far.
    void OnSendBacklog(bool full) override {
        m_journal.Add(std::string(full ? "backlog full" : "backlog drained") + " after " +
                      std::to_string(m_lowLevel != nullptr ? m_lowLevel->m_completed : 0));
    }

    MediaBridgeControl::IMbcTransp* m_transp = nullptr;
    const FakeLowLevel* m_lowLevel = nullptr;

private:
    Testing::Journal& m_journal;
};

class MbcAdapterTest : public testing::Test {
protected:
    MbcAdapterTest() {
        m_log.m_formatter->m_onFormat = [this](const ObLogV2::LogRecord& r) {
            m_journal.Add("log " + r.m_path + "|" + r.m_tag + "|" + Utils::WideToUtf8(r.Text()));
        };
        VdiTesting::RawConfig::Set({});
    }
    ~MbcAdapterTest() override {
        OnThread([&] {
            m_link.reset();
            m_farConn.reset();
            m_adapter.reset();
        });
    }

    void Make(bool isServer, bool autoReconnect, boost::optional<std::size_t> limit = std::size_t(1560),
              bool withTransport = true) {
        OnThread([&] {
            m_link = std::make_unique<Link>(*m_thread);
            m_far = std::make_unique<FarEnd>(*m_link, m_journal);
            VdiCommon::MbcAdapterEnv env{*m_thread, m_log.R(), isServer, m_user, {}, limit, autoReconnect};
            if (m_tune) m_tune(env);
            env.m_createFn = [this, withTransport](iCore::MsgThread&, ObLogV2::Log&,
                                                   VdiCommon::ILowLevelTransportEvents& events)
                -> std::unique_ptr<VdiCommon::ILowLevelTransport> {
                m_events = &events;
                m_far->m_adapter = &events;
                if (!withTransport) return nullptr;
                auto made = std::make_unique<FakeLowLevel>(*m_link, *m_far);
                made->m_result = &m_writeResult;
                m_lowLevel = made.get();
                m_user.m_lowLevel = made.get();
                return made;
            };
            VdiCommon::MbcAdapterTiming timing;
            timing.m_clock = [this] { return m_now; };
            timing.m_runDelayed = [this](int delayMs, const boost::function<void()>& fn) {
                m_delays.push_back(delayMs);
                m_delayed = fn;
            };
            m_adapter = VdiCommon::CreateMbcAdapter(env, timing);
            m_user.m_transp = m_adapter.get();
        });
    }
    // A server connection of the session layer as the far end (the adapter is a client).
    void MakeFarServer() {
        OnThread([&] {
            SessTranspLayer::StlConfig config;
            config.m_mode = 0;
            m_farConn = std::make_unique<SessTranspLayer::StlConnection>(config, m_log.R(), *m_far, *m_far);
        });
    }
    // A client session up with a server of the session layer as the far end.
    void ConnectToFarServer(bool autoReconnect) {
        Make(false, autoReconnect);
        MakeFarServer();
        LowLevel(true, 1590);
        ASSERT_EQ(m_journal.WaitFor("far Connected"), "far Connected");
        ASSERT_EQ(m_journal.WaitFor("state"), "state Connected");
    }
    void LowLevel(bool connected, std::size_t size) { OnThread([&] { m_events->OnTransportEvent(connected, size); }); }
    void Receive(const std::string& bytes) { OnThread([&] { m_events->OnDataRecv(Utils::ByteArray(bytes)); }); }
    // Fires the pending delayed restart.
    void FireDelayed() {
        OnThread([&] {
            auto fn = m_delayed;
            m_delayed.clear();
            ASSERT_TRUE(fn);
            fn();
        });
    }
    void OnThread(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }
    void SetWriteResult(SendDataRes::Value res) {
        OnThread([&] { m_writeResult = SendDataRes(res); });
    }

    // Records of the node with that tag since the last Mark, as their texts.
    std::vector<std::string> Logged(const std::string& node, const std::string& tag) const {
        std::vector<std::string> out;
        const std::string prefix = "log " + node + "|" + tag + "|";
        const std::vector<std::string> all = m_journal.Lines();
        for (std::size_t i = m_mark; i < all.size(); ++i) {
            if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i].substr(prefix.size()));
        }
        return out;
    }
    void Mark() { m_mark = m_journal.Lines().size(); }

    Testing::Journal m_journal;
    std::function<void(VdiCommon::MbcAdapterEnv&)> m_tune;  // changes the environment Make builds
    std::size_t m_mark = 0;
    LogTesting::CapturedRoot m_log;
    User m_user{m_journal};
    SendDataRes m_writeResult{SendDataRes::Ok};
    std::chrono::steady_clock::time_point m_now{};
    std::vector<int> m_delays;             // on the thread
    boost::function<void()> m_delayed;     // on the thread
    VdiCommon::ILowLevelTransportEvents* m_events = nullptr;
    FakeLowLevel* m_lowLevel = nullptr;
    std::unique_ptr<Link> m_link;
    std::unique_ptr<FarEnd> m_far;
    std::unique_ptr<SessTranspLayer::StlConnection> m_farConn;
    std::unique_ptr<MediaBridgeControl::IMbcTransp> m_adapter;
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "AdapterTest"),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
};

const char* const c_node = "R.MbcAdapter";

TEST_F(MbcAdapterTest, PacketSizeFromTheTransportTheLimitAndTheKey) {
    struct Case {
        std::size_t reported;
        boost::optional<std::size_t> limit;
        std::optional<std::string> key;
        std::string line;
        std::string warning;
    };
    const std::string ignored = " ignored: not a positive decimal number";
    const std::vector<Case> cases = {
        {1590, std::size_t(1560), {}, "EvTrConn, maxPackSz: 1560 (tweaked)", ""},
        {1590, std::size_t(1560), "1000", "EvTrConn, maxPackSz: 1000 (tweaked)", ""},
        {1590, std::size_t(1560), "2000", "EvTrConn, maxPackSz: 1560 (tweaked)", ""},
        {1590, std::size_t(1560), "0", "EvTrConn, maxPackSz: 1560 (tweaked)", "MbcAdapterMaxPacketSize '0'" + ignored},
        {1590, std::size_t(1560), "abc", "EvTrConn, maxPackSz: 1560 (tweaked)", "MbcAdapterMaxPacketSize 'abc'" + ignored},
        {1590, std::size_t(1560), "-5", "EvTrConn, maxPackSz: 1560 (tweaked)", "MbcAdapterMaxPacketSize '-5'" + ignored},
        {1590, std::size_t(1560), "99999999999999999999999", "EvTrConn, maxPackSz: 1560 (tweaked)",
         "MbcAdapterMaxPacketSize '99999999999999999999999'" + ignored},
        {1590, {}, {}, "EvTrConn, maxPackSz: 1590", ""},
        {1590, {}, "1590", "EvTrConn, maxPackSz: 1590", ""},
        {1590, {}, "700", "EvTrConn, maxPackSz: 700 (tweaked)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " key " + c.key.value_or("(none)"));
        std::map<std::string, std::string> keys;
        if (c.key) keys[VdiCommon::c_maxPacketSizeKey] = *c.key;
        VdiTesting::RawConfig::Set(keys);
        Mark();
        Make(true, false, c.limit);
        LowLevel(true, c.reported);
        LowLevel(false, 0);
        const std::string size = c.line.substr(c.line.rfind(": ") + 2, c.line.find(' ', c.line.rfind(": ") + 2) -
                                                                            c.line.rfind(": ") - 2);
        OnThread([] {});  // the session's own reaction to the loss, posted, has run
        const std::vector<std::string> info = Logged(c_node, "Info");
        ASSERT_EQ(info.size(), 5u) << testing::PrintToString(info);
        EXPECT_EQ(std::vector<std::string>(info.begin(), info.begin() + 4),
                  (std::vector<std::string>{"Starting low level transport; is server true, auto-reconnect false",
                                            "LL transport event " + c.line,
                                            "Init StlConnection on Server, maxPacketSize: " + size + ", respTimeout: 8000",
                                            "LL transport event EvTrDisc, maxPackSz: 0"}));
        EXPECT_TRUE(std::regex_match(info[4], std::regex("Disconnected: 0x[0-9a-f]+, cause: dcTranspErr"))) << info[4];
        std::vector<std::string> warnings;
        if (!c.warning.empty()) warnings = {c.warning, c.warning};  // read at each event
        EXPECT_EQ(Logged(c_node, "Warning"), warnings);
        OnThread([&] { m_adapter.reset(); });
    }
}

TEST_F(MbcAdapterTest, ARepeatedEventIsIgnored) {
    Make(true, false);
    LowLevel(false, 0);  // before any connect
    LowLevel(true, 1590);
    LowLevel(true, 1590);
    EXPECT_EQ(Logged(c_node, "Warning"),
              (std::vector<std::string>{"Double LL transport event!", "Double LL transport event!"}));
    EXPECT_EQ(m_journal.With("log R.MbcAdapter|Info|Init StlConnection").size(), 1u);
}

TEST_F(MbcAdapterTest, AReconnectKeepsTheConnectionUnlessTheSizeChanged) {
    Make(true, false, {});
    LowLevel(true, 1590);
    LowLevel(false, 0);
    LowLevel(true, 1590);
    EXPECT_EQ(m_journal.With("log R.MbcAdapter|Info|Init StlConnection").size(), 1u);
    EXPECT_EQ(m_journal.With("log R.MbcAdapter|Info|SetupStlConnection ignored because packet size is not changed").size(),
              1u);
    LowLevel(false, 0);
    LowLevel(true, 1200);
    EXPECT_EQ(m_journal.With("log R.MbcAdapter|Info|Init StlConnection").back(),
              "log R.MbcAdapter|Info|Init StlConnection on Server, maxPacketSize: 1200, respTimeout: 8000");
    OnThread([&] {
        EXPECT_EQ(m_adapter->GetTranspInfo().m_statistics, L"max packet 1200 bytes; sessions 0; send N/A; recv N/A");
    });
}

// A session that came up and ended is restarted after 50, 100, 250, 500, 1000, 3000 and then
// 12000 ms for each further failed attempt; a session that comes up starts the row again.
TEST_F(MbcAdapterTest, ReconnectDelaysGrowAndStartAgainAfterASession) {
    ASSERT_NO_FATAL_FAILURE(ConnectToFarServer(true));

    OnThread([&] { m_farConn->Disconnect(); });
    ASSERT_EQ(m_journal.WaitFor("state", 1), "state Disconnected");
    ASSERT_NE(m_journal.WaitFor("log R.MbcAdapter|Info|Trying to reconnect"), "");
    SetWriteResult(SendDataRes::Failed);  // every attempt from now on fails at once
    for (int attempt = 1; attempt <= 8; ++attempt) {
        FireDelayed();
        ASSERT_NE(m_journal.WaitFor("log R.MbcAdapter|Info|Trying to reconnect", attempt), "");
    }
    OnThread([&] { EXPECT_EQ(m_delays, (std::vector<int>{50, 100, 250, 500, 1000, 3000, 12000, 12000, 12000})); });

    SetWriteResult(SendDataRes::Ok);
    FireDelayed();
    ASSERT_EQ(m_journal.WaitFor("state", 2), "state Connected");
    OnThread([&] { m_farConn->Disconnect(); });
    ASSERT_NE(m_journal.WaitFor("log R.MbcAdapter|Info|Trying to reconnect", 9), "");
    OnThread([&] { EXPECT_EQ(m_delays.back(), 50); });
}

TEST_F(MbcAdapterTest, DataBothWaysAndDisconnectWithAndWithoutRestart) {
    ASSERT_NO_FATAL_FAILURE(ConnectToFarServer(false));
    OnThread([&] { m_adapter->SendData(Utils::ByteArray(std::string("to far"))); });
    OnThread([&] { m_farConn->SendData(Utils::ByteArray(std::string("from far"))); });
    EXPECT_EQ(m_journal.WaitFor("far data"), "far data to far");
    EXPECT_EQ(m_journal.WaitFor("recv"), "recv from far");

    OnThread([&] { m_adapter->Disconnect(true); });
    ASSERT_EQ(m_journal.WaitFor("state", 1), "state Disconnected");
    ASSERT_NE(m_journal.WaitFor("log R.MbcAdapter|Info|Trying to reconnect in 50 ms"), "");
    FireDelayed();
    ASSERT_EQ(m_journal.WaitFor("state", 2), "state Connected");

    OnThread([&] { m_adapter->Disconnect(false); });
    ASSERT_EQ(m_journal.WaitFor("state", 3), "state Disconnected");
    OnThread([&] {
        EXPECT_EQ(m_delays, std::vector<int>{50});
        EXPECT_FALSE(m_delayed);
    });
    OnThread([&] { m_adapter->SendData(Utils::ByteArray(std::string("late"))); });
    EXPECT_EQ(Logged(c_node, "Warning"),
              std::vector<std::string>{"Try to SendData to a IMbcTransp that in not connected state"});
}

// The channel's note says why no link may come, while there is no session.
TEST_F(MbcAdapterTest, TheChannelsNoteIsToldWhileNoSessionIsUp) {
    m_tune = [](VdiCommon::MbcAdapterEnv& env) { env.m_channelNote = [] { return std::wstring(L"opens stopped"); }; };
    Make(false, false);
    MakeFarServer();
    OnThread([&] { EXPECT_EQ(m_adapter->WhyNoLink(), L"opens stopped"); });
    LowLevel(true, 1590);
    ASSERT_EQ(m_journal.WaitFor("state"), "state Connected");
    OnThread([&] { EXPECT_EQ(m_adapter->WhyNoLink(), L""); });
}

TEST_F(MbcAdapterTest, WithoutALowLevelTransportTheStateIsFatalAfterTheFactoryReturned) {
    Make(true, false, std::size_t(1560), false);
    ASSERT_EQ(m_journal.WaitFor("state"), "state FatalError");
    OnThread([&] {
        m_adapter->SendData(Utils::ByteArray(std::string("x")));
        m_adapter->Disconnect(true);
    });
    EXPECT_EQ(Logged(c_node, "Info").front(), "Cannot create low level transport");
    EXPECT_EQ(Logged(c_node, "Warning"), (std::vector<std::string>{"Try to SendData to a IMbcTransp that is not created",
                                                                   "Try to Disconnect when there is no stlConnection"}));
}

// With dropAfterSec=1: the first chunk after a pause of 400 ms, once a second has passed,
// never reaches the session; nothing else is dropped.
TEST_F(MbcAdapterTest, TheLossEmulatorDropsOneReceivedChunk) {
    VdiTesting::RawConfig::Set({{VdiCommon::c_lossKey, "dropAfterSec=1;dropWholePack=0"}});
    Make(true, false);
    LowLevel(true, 1590);
    using std::chrono::milliseconds;
    for (const int at : {0, 1000, 1100, 1600, 1700, 3000}) {
        m_now = std::chrono::steady_clock::time_point(milliseconds(at));
        Receive("chunk" + std::to_string(at));
    }
    EXPECT_EQ(Logged("R.MbcAdapter.Dropper", "Info"),
              (std::vector<std::string>{"enabled", "WaitStartTime -> WaitSilence", "WaitSilence -> Completed",
                                        "drop 9 bytes"}));
}

TEST_F(MbcAdapterTest, AnUnusableLossValueIsIgnoredWithAWarning) {
    for (const std::string value : {"dropAfterSec=1", "dropWholePack=1", "dropAfterSec=x;dropWholePack=0",
                                    "dropAfterSec=1;dropWholePack=maybe", "junk"}) {
        SCOPED_TRACE(value);
        VdiTesting::RawConfig::Set({{VdiCommon::c_lossKey, value}});
        Mark();
        Make(true, false);
        EXPECT_EQ(Logged(c_node, "Warning"),
                  std::vector<std::string>{"MbcAdapterLoss '" + value +
                                           "' ignored: needs dropAfterSec=<int> and dropWholePack=<bool>"});
        EXPECT_TRUE(Logged("R.MbcAdapter.Dropper", "Info").empty());
        OnThread([&] { m_adapter.reset(); });
    }
}

class MbcAdapterBacklog : public MbcAdapterTest {
protected:
    static constexpr std::size_t c_message = 32 * 1024;

    // A client session up over a channel that takes nothing from now on.
    void ConnectAndStall() {
        ASSERT_NO_FATAL_FAILURE(ConnectToFarServer(false));
        OnThread([&] {
            m_lowLevel->m_takesNothing = true;
            m_completedAtStall = m_lowLevel->m_completed;  // the session's handshake
        });
    }
    static std::string Message(std::size_t i) {
        std::string text = std::to_string(i) + ":";
        text.resize(c_message, static_cast<char>('a' + i % 26));
        return text;
    }
    // Sends count messages; returns how many had been sent when the backlog was heard (0: never).
    std::size_t Send(std::size_t count) {
        std::size_t fullAt = 0;
        for (std::size_t i = 0; i < count; ++i) {
            OnThread([&] { m_adapter->SendData(Utils::ByteArray(Message(i))); });
            if (fullAt == 0 && !m_journal.With("backlog full").empty()) fullAt = i + 1;
        }
        return fullAt;
    }

    std::size_t m_completedAtStall = 0;
};

// The channel takes nothing for a while: the user hears of the backlog once with the
// message whose chunks reach the high-water mark, and of room once the channel has taken
// all but the low-water mark; every message then arrives whole and in order.
TEST_F(MbcAdapterBacklog, AChannelThatTakesNothingForAWhileHoldsTheUserAndLosesNothing) {
    ConnectAndStall();
    const std::size_t count = 2 * VdiCommon::c_adapterSendHighWater / c_message;
    // Each message is one session packet: its payload and a 32-byte header.
    const std::size_t markMessage = VdiCommon::c_adapterSendHighWater / (c_message + 32) + 1;
    EXPECT_EQ(Send(count), markMessage);
    EXPECT_EQ(m_journal.With("backlog"),
              std::vector<std::string>{"backlog full after " + std::to_string(m_completedAtStall)});
    EXPECT_TRUE(m_journal.With("far data").empty());

    OnThread([&] { m_lowLevel->TakeAgain(SendDataRes::Ok); });
    ASSERT_NE(m_journal.WaitFor("far data", count - 1), "");
    const std::vector<std::string> got = m_journal.With("far data ");
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(got[i] == "far data " + Message(i)) << "message " << i;

    const std::vector<std::string> backlog = m_journal.With("backlog");
    ASSERT_EQ(backlog.size(), 2u);
    const std::size_t drainedAfter = std::stoul(backlog[1].substr(std::string("backlog drained after ").size()));
    OnThread([&] {
        const std::vector<std::size_t>& sizes = m_lowLevel->m_sizes;
        ASSERT_LT(drainedAfter, sizes.size());
        ASSERT_GT(drainedAfter, 0u);
        std::size_t waiting = 0;
        for (std::size_t i = drainedAfter; i < sizes.size(); ++i) waiting += sizes[i];
        EXPECT_LE(waiting, VdiCommon::c_adapterSendLowWater);
        EXPECT_GT(waiting + sizes[drainedAfter - 1], VdiCommon::c_adapterSendLowWater);
    });
}

// A channel lost with writes waiting fails them: the backlog ends with them.
TEST_F(MbcAdapterBacklog, WritesThatFailEndTheBacklogToo) {
    ConnectAndStall();
    ASSERT_GT(Send(2 * VdiCommon::c_adapterSendHighWater / c_message), 0u);
    OnThread([&] { m_lowLevel->TakeAgain(SendDataRes::Failed); });
    EXPECT_NE(m_journal.WaitFor("backlog drained"), "");
    EXPECT_EQ(m_journal.WaitFor("state", 1), "state Disconnected");
}

// The user's hold stops the channel's reading until the user lets go, however long: no
// timer of the adapter's ends it (the session keeps its pings answered meanwhile).
TEST_F(MbcAdapterTest, AHoldLastsUntilReleased) {
    ASSERT_NO_FATAL_FAILURE(ConnectToFarServer(false));
    std::size_t timers = 0;
    const auto hold = [&](bool on) {
        OnThread([&] {
            m_delayed.clear();
            m_adapter->HoldReceive(on);
            if (m_delayed) ++timers;
        });
    };
    const auto holds = [&] {
        std::vector<bool> out;
        OnThread([&] { out = m_lowLevel->m_holds; });
        return out;
    };
    Mark();

    hold(true);
    hold(true);  // already held
    EXPECT_EQ(holds(), (std::vector<bool>{true}));
    hold(false);
    hold(false);
    EXPECT_EQ(holds(), (std::vector<bool>{true, false}));
    hold(true);
    EXPECT_EQ(holds(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(timers, 0u);
    EXPECT_TRUE(Logged(c_node, "Info").empty());
    EXPECT_TRUE(m_journal.With("far Disconnected").empty());
}

// A channel that carries no session is given up, so that the transport opens another: after
// its open without a session, after a lost session without a new one, and only while giving
// it up helps (else it is asked again every second).
TEST_F(MbcAdapterTest, AChannelWithoutASessionIsGivenUp) {
    bool helps = true;
    m_tune = [&helps](VdiCommon::MbcAdapterEnv& env) {
        env.m_giveUpAfterOpenMs = 16000;
        env.m_giveUpAfterLossMs = 8000;
        env.m_giveUpHelps = [&helps] { return helps; };
    };
    const auto drops = [&] {
        int out = 0;
        OnThread([&] { out = m_lowLevel->m_drops; });
        return out;
    };
    const auto lastDelay = [&] {
        int out = 0;
        OnThread([&] { out = m_delays.empty() ? 0 : m_delays.back(); });
        return out;
    };
    ASSERT_NO_FATAL_FAILURE(ConnectToFarServer(false));
    EXPECT_EQ(lastDelay(), 16000);
    FireDelayed();  // the session is up
    EXPECT_EQ(drops(), 0);

    OnThread([&] { m_farConn->Disconnect(); });
    ASSERT_EQ(m_journal.WaitFor("state", 1), "state Disconnected");
    EXPECT_EQ(lastDelay(), 8000);
    FireDelayed();
    EXPECT_EQ(drops(), 1);
    EXPECT_NE(m_journal.WaitFor("log R.MbcAdapter|Info|No session on the channel for 8000 ms: giving the channel up"),
              "");

    // A new channel, and the far end answers nothing on it.
    OnThread([&] { m_far->m_conn = nullptr; });
    LowLevel(false, 0);
    LowLevel(true, 1590);
    EXPECT_EQ(lastDelay(), 16000);
    helps = false;
    FireDelayed();
    EXPECT_EQ(drops(), 1);
    EXPECT_EQ(lastDelay(), VdiCommon::c_adapterGiveUpRecheckMs);
    helps = true;
    FireDelayed();
    EXPECT_EQ(drops(), 2);
    EXPECT_NE(m_journal.WaitFor("log R.MbcAdapter|Info|No session on the channel for 17000 ms"), "");

    // A watch of a channel that is gone ends nothing.
    LowLevel(false, 0);
    LowLevel(true, 1590);
    boost::function<void()> stale;
    OnThread([&] { stale = m_delayed; });
    LowLevel(false, 0);
    OnThread([&] { m_delayed = stale; });
    FireDelayed();
    EXPECT_EQ(drops(), 2);
}

TEST_F(MbcAdapterTest, NoChannelIsGivenUpUnlessTheSideAsks) {
    Make(true, false);
    LowLevel(true, 1590);
    OnThread([&] {
        EXPECT_TRUE(m_delays.empty());
        EXPECT_EQ(m_lowLevel->m_drops, 0);
    });
}

// The rest of a half-received packet may take 1.2 s where the channel keeps message
// boundaries; over a byte stream a pause of the far side longer than that ends no session.
class MbcAdapterPause : public MbcAdapterTest {
protected:
    // Half a packet, a pause of 2.5 s (or until the session ends), the rest: whether the
    // session ended meanwhile.
    bool PauseInsideAPacket(bool byteStream) {
        m_tune = [byteStream](VdiCommon::MbcAdapterEnv& env) { env.m_byteStream = byteStream; };
        ConnectToFarServer(false);
        std::string raw;
        OnThread([&] { raw = Text(m_farConn->GetRawPacket(Utils::ByteArray(std::string("late rest")))); });
        Receive(raw.substr(0, raw.size() / 2));
        bool ended = false;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
             !ended && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            ended = !m_journal.With(c_ended).empty();
        }
        Receive(raw.substr(raw.size() / 2));
        return ended;
    }
    static constexpr const char* c_ended = "log R.MbcAdapter|Info|Disconnected: ";
};

TEST_F(MbcAdapterPause, OverAByteStreamTheRestMayComeLater) {
    EXPECT_FALSE(PauseInsideAPacket(true));
    EXPECT_EQ(m_journal.WaitFor("recv"), "recv late rest");
    EXPECT_TRUE(m_journal.With(c_ended).empty());
    EXPECT_NE(m_journal.WaitFor("log R.MbcAdapter|Info|The channel keeps no message boundaries: the rest of a "
                                "packet may take 8000 ms"),
              "");
}

TEST_F(MbcAdapterPause, WhereBoundariesAreKeptTheRestMustComeWithinTheFragmentTime) {
    ASSERT_TRUE(PauseInsideAPacket(false));
    EXPECT_NE(m_journal.With(c_ended).front().find("cause: dcPacketRecvTimeout"), std::string::npos);
    EXPECT_TRUE(m_journal.With("recv").empty());
}

TEST(MbcAdapterStats, ByteStatisticsText) {
    SessTranspLayer::StlStatistics::Element stats;
    EXPECT_EQ(VdiCommon::ByteStatsText(stats), "N/A");
    for (int i = 0; i < 3; ++i) stats.Add(512);
    EXPECT_EQ(VdiCommon::ByteStatsText(stats), "count 3, total 1.5Kbytes, avg 512bytes");
    stats.Add(3 * 1024 * 1024);
    EXPECT_EQ(VdiCommon::ByteStatsText(stats), "count 4, total 3.0Mbytes, avg 768.4Kbytes");
}

}  // namespace

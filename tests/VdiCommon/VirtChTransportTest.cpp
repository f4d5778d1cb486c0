// The virtual-channel transport and its poller over a scripted channel: what the owner
// hears on its thread, what the poller logs, and how it drains a channel that holds more
// than one read.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FakeChannel.h"
#include "ObLogV2/LogCapture.h"
#include "Support/Journal.h"
#include "Support/Latch.h"
#include "Utils/StringUtils.h"
#include "VdiCommon/VdiServer.h"
#include "VdiCommon/VirtChDriver.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/MsgThreadRegistry.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using VdiCommon::SendDataRes;
using VdiTesting::FakeChannel;

std::string Text(const Utils::ByteArray& data) { return std::string(reinterpret_cast<const char*>(data.Data()), data.Size()); }

// The owner: lives on the fixture's message thread and writes what it hears to the journal.
class Owner : public VdiCommon::ILowLevelTransportEvents {
public:
    explicit Owner(Testing::Journal& journal) : m_journal(journal) {}

    void OnTransportEvent(bool connected, std::size_t maxPacketSize) override {
        m_journal.Add((connected ? "conn " : "disc ") + std::to_string(maxPacketSize));
    }
    void OnDataRecv(const Utils::ByteArray& data) override {
        if (m_onData) m_onData(data);
        m_journal.Add("data " + Text(data));
        m_consumed.fetch_add(1);
    }

    std::function<void(const Utils::ByteArray&)> m_onData;
    std::atomic<std::size_t> m_consumed{0};

private:
    Testing::Journal& m_journal;
};

class VirtChTransport : public testing::Test {
protected:
    VirtChTransport() {
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        m_log.m_formatter->m_onFormat = [this](const ObLogV2::LogRecord& r) {
            if (r.m_tag == "Info") m_journal.Add("log " + r.m_path + "|" + Utils::WideToUtf8(r.Text()));
        };
    }
    ~VirtChTransport() override { Destroy(); }

    VdiCommon::VdiServerEnv Env() {
        VdiCommon::VdiServerEnv env{*m_thread, m_log.R(), &m_owner, [] { return boost::make_optional(VdiCommon::VdiInfo{}); },
                                    [this](ObLogV2::Log&) { return m_channel.Open(); }};
        return env;
    }

    // Made and started on the owner's thread.
    void Make(bool start = true) {
        OnThread([&] {
            m_transport = VdiCommon::CreateVirtualChannelLLTransport(Env(), [this] {
                return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_clockCalls++));
            });
            ASSERT_TRUE(m_transport);
            if (start) m_transport->Start();
        });
    }
    void Destroy() {
        if (m_thread != nullptr) OnThread([&] { m_transport.reset(); });
    }
    // Sent from the owner's thread; the completion's result lands in the journal.
    void Send(const std::string& bytes) {
        OnThread([&] {
            const Utils::ByteArray packet = bytes.empty() ? Utils::ByteArray(std::size_t(0)) : Utils::ByteArray(bytes);
            m_transport->Send(packet, [this, bytes](const SendDataRes& res) {
                m_journal.Add("sent '" + bytes + "' " + res.ToString());
            });
        });
    }
    // A packet of size bytes, each its number's last digit; the completion lands in the
    // journal as "sent #<number> <result>".
    void SendNumbered(std::size_t number, std::size_t size) {
        OnThread([&] {
            const Utils::ByteArray packet(std::string(size, static_cast<char>('0' + number % 10)));
            m_transport->Send(packet, [this, number](const SendDataRes& res) {
                m_journal.Add("sent #" + std::to_string(number) + " " + res.ToString());
            });
        });
    }
    void OnThread(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }

    std::vector<std::string> Logged(const std::string& node) const {
        std::vector<std::string> out;
        for (const std::string& line : m_journal.With("log " + node)) out.push_back(line.substr(line.find('|') + 1));
        return out;
    }

    Testing::Journal m_journal;
    LogTesting::CapturedRoot m_log;
    FakeChannel m_channel;
    Owner m_owner{m_journal};
    std::atomic<std::int64_t> m_clockCalls{0};  // the clock moves 1 ms per look
    std::unique_ptr<VdiCommon::ILowLevelTransport> m_transport;  // on the owner's thread
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "ChOwner"),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
};

using VirtChTransportDeathTest = VirtChTransport;

TEST_F(VirtChTransport, OpensReportsItsStatesAndClosesAgain) {
    m_channel.PushChunk("a");
    m_channel.PushClosed();
    Make();
    ASSERT_EQ(m_journal.WaitFor("disc"), "disc 0");
    ASSERT_NE(m_journal.WaitFor("log R.VdiVirtChImpl.Driver|Channel closed"), "");
    Destroy();
    EXPECT_EQ(m_journal.With("conn"), (std::vector<std::string>{"conn 1590"}));
    EXPECT_EQ(m_journal.With("data"), (std::vector<std::string>{"data a"}));
    const std::vector<std::string> lines = Logged("R.VdiVirtChImpl.Driver");
    ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "State changed: Unknown -> NoHandle");
    EXPECT_EQ(lines[1], "Channel connected");
    EXPECT_EQ(lines[2], "State changed: NoHandle -> Connected");
    EXPECT_EQ(lines[3], "State changed: Connected -> NoHandle");
    EXPECT_EQ(lines[4], "Channel closed");
    // Each call took the fake clock's 1 ms; the channel was read twice in one drain.
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(Try connect stats: Avg 1 ms; min 1 ms; max 1 ms; last 1 ms; sum (\d+) ms, cnt \1)")))
        << lines[5];
    EXPECT_EQ(lines[6], "Read channel stats: Avg 1 ms; min 1 ms; max 1 ms; last 1 ms; sum 2 ms, cnt 2");
}

TEST_F(VirtChTransport, AChannelThatNeverOpensGivesNoEventAndNoReadStatistics) {
    m_channel.Openable(false);
    Make();
    ASSERT_TRUE(Testing::Eventually([&] { return m_channel.Opens() >= 3; }));
    Destroy();
    EXPECT_TRUE(m_journal.With("conn").empty());
    EXPECT_TRUE(m_journal.With("disc").empty());
    const std::vector<std::string> lines = Logged("R.VdiVirtChImpl.Driver");
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "State changed: Unknown -> NoHandle");
    EXPECT_EQ(lines[2], "Read channel stats: N/A");
}

TEST_F(VirtChTransport, StatisticsText) {
    VdiCommon::VirtChDriver::DurationStats stats;
    EXPECT_EQ(VdiCommon::VirtChDriver::StatsText(stats), "N/A");
    for (int ms : {3, 5, 10}) stats.Add(ms);
    EXPECT_EQ(VdiCommon::VirtChDriver::StatsText(stats), "Avg 6 ms; min 3 ms; max 10 ms; last 10 ms; sum 18 ms, cnt 3");
}

TEST_F(VirtChTransport, WithoutASessionThereIsNoTransport) {
    OnThread([&] {
        VdiCommon::VdiServerEnv env = Env();
        env.m_getVdiInfoCallback = [] { return boost::optional<VdiCommon::VdiInfo>(); };
        EXPECT_FALSE(VdiCommon::CreateVirtualChannelLLTransport(env));
    });
    EXPECT_TRUE(m_journal.Lines().empty());
}

TEST_F(VirtChTransport, SendsThatCannotBeWrittenFail) {
    m_channel.Openable(false);
    // Before Start: inside Send.
    Make(false);
    OnThread([&] {
        bool called = false;
        m_transport->Send(Utils::ByteArray(std::string("x")), [&](const SendDataRes& res) {
            called = true;
            EXPECT_EQ(res, SendDataRes(SendDataRes::Failed));
        });
        EXPECT_TRUE(called);
        m_transport->Start();
    });
    // No channel open: later, on the owner's thread.
    Send("y");
    EXPECT_EQ(m_journal.WaitFor("sent"), "sent 'y' Failed");
    // An empty packet never reaches the channel.
    m_channel.Openable(true);
    ASSERT_EQ(m_journal.WaitFor("conn"), "conn 1590");
    Send("");
    Send("z");
    EXPECT_EQ(m_journal.WaitFor("sent", 1), "sent '' Failed");
    EXPECT_EQ(m_journal.WaitFor("sent", 2), "sent 'z' Ok");
    EXPECT_EQ(m_channel.Written(), (std::vector<std::string>{"z"}));
}

TEST_F(VirtChTransportDeathTest, StartingTwiceIsAProgrammingError) {
    Make();
    EXPECT_DEATH(OnThread([&] { m_transport->Start(); }), ">>>\n!m_runner\n<<<");
}

TEST_F(VirtChTransport, WaitingChunksArriveInOneDrainInOrder) {
    std::vector<std::string> chunks;
    for (int i = 0; i < 200; ++i) chunks.push_back("c" + std::to_string(i));
    for (const std::string& c : chunks) m_channel.PushChunk(c);
    Make();
    ASSERT_EQ(m_journal.WaitFor("data", 199), "data c199");
    std::vector<std::string> expected;
    for (const std::string& c : chunks) expected.push_back("data " + c);
    EXPECT_EQ(m_journal.With("data"), expected);
}

// A drain goes on in turns, each one message of the poller's thread: what other threads
// queued there meanwhile (a write here) runs between turns, once the thread takes in its
// incoming messages (after 4 messages, behind the turn already queued), not after the
// whole backlog.
TEST_F(VirtChTransport, AWriteGoesOutBetweenTurnsOfALongDrain) {
    constexpr int c_turn = VdiCommon::VirtChDriver::c_readsPerTurn;
    for (int i = 0; i < 10 * c_turn; ++i) m_channel.PushChunk("c" + std::to_string(i));
    m_channel.OnRead([this](std::size_t number) {
        if (number == 1) Send("w");  // waits until the write is queued behind this read
    });
    Make();
    ASSERT_EQ(m_journal.WaitFor("sent"), "sent 'w' Ok");
    ASSERT_EQ(m_journal.WaitFor("data", 10 * c_turn - 1), "data c" + std::to_string(10 * c_turn - 1));
    const std::vector<std::string> ops = m_channel.Ops();
    const auto write = std::find(ops.begin(), ops.end(), "write w");
    ASSERT_NE(write, ops.end());
    const auto readsBefore = write - ops.begin() - 1;  // "open" first
    EXPECT_EQ(readsBefore % c_turn, 0);
    EXPECT_GE(readsBefore, c_turn);
    EXPECT_LE(readsBefore, 5 * c_turn);
}

TEST_F(VirtChTransport, AClosedStatusMidDrainDeliversWhatCameBeforeThenOneDisconnect) {
    for (const char* c : {"a", "b", "c"}) m_channel.PushChunk(c);
    m_channel.PushClosed();
    m_channel.PushChunk("never");
    Make();
    ASSERT_EQ(m_journal.WaitFor("disc"), "disc 0");
    ASSERT_TRUE(Testing::Eventually([&] { return m_channel.Opens() >= 3; }));  // opening resumed
    Destroy();
    std::vector<std::string> events;
    for (const std::string& line : m_journal.Lines()) {
        if (line.rfind("log", 0) != 0) events.push_back(line);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"conn 1590", "data a", "data b", "data c", "disc 0"}));
}

// An owner that does not keep up holds the poller back: the bytes wait in the channel, not
// in the owner's queue, and none is lost.
TEST_F(VirtChTransport, ReadingWaitsWhileTheOwnerHasTooMuchUnconsumed) {
    constexpr std::size_t c_chunk = FakeChannel::c_bufferSize;
    constexpr std::size_t c_limitChunks = VdiCommon::VirtChDriver::c_maxUnconsumed / c_chunk + 1;
    const std::size_t total = c_limitChunks + 300;
    for (std::size_t i = 0; i < total; ++i) {
        std::string chunk = std::to_string(i);
        chunk.resize(c_chunk, '.');
        m_channel.PushChunk(chunk);
    }
    Testing::Latch release;
    m_owner.m_onData = [&](const Utils::ByteArray&) { static_cast<void>(release.Wait()); };
    std::atomic<std::size_t> mostAhead{0};
    m_channel.OnRead([&](std::size_t number) {
        const std::size_t ahead = number - m_owner.m_consumed.load();
        if (ahead > mostAhead.load()) mostAhead.store(ahead);
    });
    Make();
    ASSERT_TRUE(Testing::Eventually([&] { return m_channel.Reads() >= c_limitChunks; }));
    release.Open();
    ASSERT_NE(m_journal.WaitFor("data", total - 1), "");
    EXPECT_LE(mostAhead.load(), c_limitChunks + 1);
    const std::vector<std::string> data = m_journal.With("data");
    ASSERT_EQ(data.size(), total);
    for (std::size_t i = 0; i < total; ++i) {
        EXPECT_EQ(data[i].substr(5, data[i].find('.') - 5), std::to_string(i));
    }
    Destroy();  // before the hooks' locals go: the poller still reads until then
}

// A handle that holds as much as it may unwritten (the far side reads slowly) holds the
// writes back here, in order, until it has written; while the far side reads nothing, the
// writes that would pass the poller's bound fail, with all that waited.
TEST_F(VirtChTransport, WritesWaitInOrderWhileTheHandleHoldsTooMuch) {
    using VdiCommon::VirtChDriver;
    Make();
    ASSERT_EQ(m_journal.WaitFor("conn"), "conn 1590");
    constexpr std::size_t c_size = 1 << 20;
    constexpr std::size_t c_fit = VirtChDriver::c_maxHeld / c_size;

    m_channel.Waiting(VirtChDriver::c_handOnBelow);
    for (std::size_t i = 0; i < 3; ++i) SendNumbered(i, c_size);
    const std::size_t reads = m_channel.Reads();
    ASSERT_TRUE(Testing::Eventually([&] { return m_channel.Reads() >= reads + 2; }));  // reads later: still held
    EXPECT_TRUE(m_channel.Written().empty());
    EXPECT_TRUE(m_journal.With("sent").empty());
    m_channel.Waiting(VirtChDriver::c_handOnBelow - 1);
    ASSERT_EQ(m_journal.WaitFor("sent", 2), "sent #2 Ok");
    EXPECT_EQ(m_journal.With("sent"), (std::vector<std::string>{"sent #0 Ok", "sent #1 Ok", "sent #2 Ok"}));
    const std::vector<std::string> written = m_channel.Written();
    ASSERT_EQ(written.size(), 3u);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], std::string(c_size, char('0' + i))) << i;

    m_channel.Waiting(VirtChDriver::c_handOnBelow);
    for (std::size_t i = 3; i < 3 + c_fit + 1; ++i) SendNumbered(i, c_size);
    ASSERT_EQ(m_journal.WaitFor("sent", 3 + c_fit), "sent #" + std::to_string(3 + c_fit) + " Failed");
    const std::vector<std::string> sent = m_journal.With("sent");
    for (std::size_t i = 3; i < sent.size(); ++i) EXPECT_EQ(sent[i], "sent #" + std::to_string(i) + " Failed");
    EXPECT_EQ(m_channel.Written().size(), 3u);
    // The channel is still open: what comes next waits again.
    m_channel.Waiting(0);
    SendNumbered(99, 10);
    EXPECT_EQ(m_journal.WaitFor("sent #99"), "sent #99 Ok");
}

}  // namespace

// A server-role and a client-role media-bridge-control adapter, each with its real session
// layer over its own virtual-channel poller, each on a message thread of its own, joined by
// one in-memory channel or by our channel sockets: the whole channel server's stack in one
// process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AppUtils/AppConfig.h"
#include "ObLogV2/LogCapture.h"
#include "Support/Journal.h"
#include "Support/Latch.h"
#include "Support/TempDir.h"
#include "VdiApi/Host/ChannelHost.h"
#include "VdiApi/Server/ChannelHandle.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdiCommon/MbcAdapter.h"
#include "VdiCommon/VdiServer.h"
#include "VdiCommon/VirtChDriver.h"
#include "VelorinVdi/Support/ChannelPair.h"
#include "VelorinVdi/Support/MbcTranspContract.h"
#include "VdpShim/SocketChannel.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/MsgThreadRegistry.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using MediaBridgeControl::TranspState;
using OpenChannelFn = std::function<std::unique_ptr<VdiCommon::IChannelHandle>(ObLogV2::Log&)>;

// One side: its thread, its adapter and what its user hears.
class Side : public MediaBridgeControl::IMbcTranspEvents {
public:
    Side(const std::string& name, bool isServer, int end, VdiTesting::ChannelPair& pair, Testing::Journal& journal,
         ObLogV2::Log& log)
        : Side(name, isServer, [&pair, end](ObLogV2::Log&) { return pair.Open(end); }, journal, log) {}

    Side(const std::string& name, bool isServer, const OpenChannelFn& open, Testing::Journal& journal, ObLogV2::Log& log)
        : m_name(name), m_journal(journal) {
        OnThread([&, isServer] {
            VdiCommon::MbcAdapterEnv env{*m_thread, log, isServer, *this, {}, std::size_t(1560), false};
            env.m_createFn = [open](iCore::MsgThread& thread, ObLogV2::Log& parent,
                                    VdiCommon::ILowLevelTransportEvents& events) {
                VdiCommon::VdiServerEnv server{thread, parent, &events,
                                               [] { return boost::make_optional(VdiCommon::VdiInfo{}); }, open};
                return VdiCommon::CreateVirtualChannelLLTransport(server);
            };
            m_adapter = VdiCommon::CreateMbcAdapter(env);
        });
    }
    ~Side() override {
        OnThread([&] { m_adapter.reset(); });
    }

    void Send(const Utils::ByteArray& data) {
        OnThread([&] { m_adapter->SendData(data); });
    }
    // Returns the bytes received until then.
    std::size_t HoldReceive(bool hold) {
        std::size_t received = 0;
        OnThread([&] {
            m_adapter->HoldReceive(hold);
            received = ReceivedBytes();
        });
        return received;
    }
    // Sends the messages as the hub feeds the channel: only while the adapter reports no
    // backlog, the rest once it has drained.
    void Feed(const std::vector<Utils::ByteArray>& messages) {
        OnThread([&] {
            m_toFeed.insert(m_toFeed.end(), messages.begin(), messages.end());
            FeedMore();
        });
    }
    // The side's thread takes nothing until the latch opens.
    void Stall(Testing::Latch& until) {
        iCore::MsgThreadFn(*m_thread, [&until] { until.Wait(); });
    }
    // Everything received so far, joined.
    std::string Received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::size_t ReceivedBytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }

private:
    void OnStateChanged() override { m_journal.Add(m_name + " " + m_adapter->GetTranspInfo().m_state.ToString()); }
    void OnRecvData(const Utils::ByteArray& data) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(reinterpret_cast<const char*>(data.Data()), data.Size());
        }
        m_journal.Add(m_name + " recv " + std::to_string(data.Size()));
    }
    void OnSendBacklog(bool full) override {
        m_full = full;
        m_journal.Add(m_name + (full ? " backlog full" : " backlog drained"));
        FeedMore();
    }
    void FeedMore() {
        while (!m_full && !m_toFeed.empty()) {
            const Utils::ByteArray message = std::move(m_toFeed.front());
            m_toFeed.pop_front();
            m_adapter->SendData(message);
        }
    }
    void OnThread(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }

    const std::string m_name;
    Testing::Journal& m_journal;
    mutable std::mutex m_mutex;
    std::string m_received;
    std::unique_ptr<MediaBridgeControl::IMbcTransp> m_adapter;  // on the thread
    std::deque<Utils::ByteArray> m_toFeed;                       // on the thread
    bool m_full = false;                                         // on the thread
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "Side" + m_name),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
};

// The process's configuration, without a file: the adapters read their raw keys from it.
std::unique_ptr<AppUtils::AppConfig> NoConfigFile(const Testing::TempDir& dir) {
    AppUtils::AppConfigParams params;
    params.m_defaultDir = Utils::Utf8ToWide(dir.Path().string());
    return std::make_unique<AppUtils::AppConfig>(params);
}

// The contract's factories run on threads of its own: the configuration is the process's.
MbcContract::Factory Adapter(bool channelOpens) {
    return [channelOpens](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
        static const Testing::TempDir dir;
        static const std::unique_ptr<AppUtils::AppConfig> config = NoConfigFile(dir);
        VdiCommon::MbcAdapterEnv env{iCore::CurrentMsgThread(), log, true, events, {}, std::size_t(1560), false};
        env.m_createFn = [channelOpens](iCore::MsgThread& thread, ObLogV2::Log& parent,
                                        VdiCommon::ILowLevelTransportEvents& ll) -> std::unique_ptr<VdiCommon::ILowLevelTransport> {
            if (!channelOpens) return nullptr;  // no virtual-desktop session
            VdiCommon::VdiServerEnv server{thread, parent, &ll, [] { return boost::make_optional(VdiCommon::VdiInfo{}); },
                                           [](ObLogV2::Log&) { return std::unique_ptr<VdiCommon::IChannelHandle>(); }};
            return VdiCommon::CreateVirtualChannelLLTransport(server);
        };
        return VdiCommon::CreateMbcAdapter(env);
    };
}

using MbcContract::MbcTranspContract;
INSTANTIATE_TEST_SUITE_P(VdiAdapter, MbcTranspContract,
                         testing::Values(MbcContract::Case{"VdiAdapter", Adapter(false), Adapter(true)}),
                         MbcContract::CaseName);

class VdiAdapterPair : public testing::Test {
protected:
    Testing::TempDir m_dir;
    std::unique_ptr<AppUtils::AppConfig> m_config = NoConfigFile(m_dir);
    Testing::Journal m_journal;
    LogTesting::CapturedRoot m_log;
    VdiTesting::ChannelPair m_pair;
};

Utils::ByteArray Pattern(std::size_t size, int seed) {
    Utils::ByteArray data(size);
    data.AppendInPlace(size, [&](unsigned char* p) {
        for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>((i * 131 + seed) ^ (i >> 9));
    });
    return data;
}

std::string AsString(const Utils::ByteArray& data) { return std::string(reinterpret_cast<const char*>(data.Data()), data.Size()); }

TEST_F(VdiAdapterPair, BothSidesConnectCarryDataBothWaysAndComeBackAfterTheChannelDoes) {
    Side server("srv", true, 0, m_pair, m_journal, m_log.R());
    Side client("cli", false, 1, m_pair, m_journal, m_log.R());
    ASSERT_EQ(m_journal.WaitFor("srv Connected"), "srv Connected");
    ASSERT_EQ(m_journal.WaitFor("cli Connected"), "cli Connected");

    const Utils::ByteArray small = Pattern(100, 1);
    const Utils::ByteArray big = Pattern(1 << 20, 2);  // about 673 chunks of 1560 bytes
    client.Send(small);
    server.Send(big);
    ASSERT_EQ(m_journal.WaitFor("srv recv"), "srv recv 100");
    ASSERT_EQ(m_journal.WaitFor("cli recv"), "cli recv 1048576");
    EXPECT_EQ(server.Received(), AsString(small));
    EXPECT_TRUE(client.Received() == AsString(big));

    m_pair.Close();
    EXPECT_EQ(m_journal.WaitFor("srv Disconnected"), "srv Disconnected");
    EXPECT_EQ(m_journal.WaitFor("cli Disconnected"), "cli Disconnected");

    m_pair.Reopen();
    ASSERT_EQ(m_journal.WaitFor("srv Connected", 1), "srv Connected");
    ASSERT_EQ(m_journal.WaitFor("cli Connected", 1), "cli Connected");
    server.Send(small);
    EXPECT_EQ(m_journal.WaitFor("cli recv", 1), "cli recv 100");
}

// Our channel sockets between the two: the channel server's handle on one side, a channel
// host's on the other. A socket holds only some 90 messages, so a big message waits mostly
// in the sender until the far side has read what went before.
class VdiAdapterSocketPair : public VdiAdapterPair {
protected:
    VdiAdapterSocketPair() {
        // The levels a running system has: a per-packet line and dump for each of the
        // thousands of chunks, kept in memory by the capture, would make this test measure
        // its own log and take longer than the session's answer time when the machine is busy.
        EXPECT_EQ(m_log.Root().SetLogLevels("R = 7]"), std::string());
        VdpShim::SetChannelFolder(m_runtime / "vch");
        m_host = std::make_unique<VdiApi::Host::ChannelHost>(VdpShim::ChannelFolder(),
                                                              VdiApi::Shared::c_dynamicChannelName, true);
    }
    ~VdiAdapterSocketPair() override { VdpShim::SetChannelFolder({}); }

    // Each side opens its end on its poller's thread.
    OpenChannelFn DesktopEnd() {
        return [](ObLogV2::Log& log) { return VdiApi::Server::CreateChannelHandle(log); };
    }
    OpenChannelFn FarEnd() {
        return [this](ObLogV2::Log& log) { return m_host->CreateHandle(log); };
    }
    // count messages of 1 MiB (patterns from seed on), and all of them joined.
    static std::pair<std::vector<Utils::ByteArray>, std::string> MiBMessages(int count, int seed) {
        std::pair<std::vector<Utils::ByteArray>, std::string> made;
        for (int i = 0; i < count; ++i) {
            made.first.push_back(Pattern(1 << 20, seed + i));
            made.second += AsString(made.first.back());
        }
        return made;
    }
    // The received bytes reach total within the time limit.
    static bool Arrives(const Side& side, std::size_t total) {
        return Testing::Eventually([&] { return side.ReceivedBytes() >= total; }, std::chrono::seconds(60));
    }

    Testing::TempDir m_runtime;
    std::unique_ptr<VdiApi::Host::ChannelHost> m_host;
};

// Far more than the sender's channel handle keeps waiting at once: the sender is held back
// while the far side reads, nothing is lost and the session stays up.
TEST_F(VdiAdapterSocketPair, ABigMessageAndABurstOfMessagesCrossWholeAndInOrder) {
    Side server("srv", true, DesktopEnd(), m_journal, m_log.R());
    Side client("cli", false, FarEnd(), m_journal, m_log.R());
    ASSERT_EQ(m_journal.WaitFor("srv Connected"), "srv Connected");
    ASSERT_EQ(m_journal.WaitFor("cli Connected"), "cli Connected");

    const Utils::ByteArray big = Pattern(16 << 20, 3);
    server.Send(big);
    ASSERT_TRUE(Arrives(client, big.Size())) << client.ReceivedBytes();
    EXPECT_TRUE(client.Received() == AsString(big));

    std::string burst;
    for (int i = 0; i < 16; ++i) {
        const Utils::ByteArray message = Pattern(1 << 20, 10 + i);
        client.Send(message);
        burst += AsString(message);
    }
    ASSERT_TRUE(Arrives(server, burst.size())) << server.ReceivedBytes();
    EXPECT_TRUE(server.Received() == burst);
    EXPECT_EQ(m_journal.With("srv Disconnected").size() + m_journal.With("cli Disconnected").size(), 0u);
}

// The far side takes nothing for a while: the sender's channel fills and its adapter holds
// the feeder, as it holds the hub, long before the poller's own bound would fail the writes
// (and end the session). Once the far side takes again, all arrives whole and in order.
TEST_F(VdiAdapterSocketPair, AFeederHeldByTheBacklogLosesNothingWhileTheFarSideTakesNothing) {
    Testing::Latch farTakes;  // outlives the sides, whose threads may wait on it
    Side server("srv", true, DesktopEnd(), m_journal, m_log.R());
    Side client("cli", false, FarEnd(), m_journal, m_log.R());
    ASSERT_EQ(m_journal.WaitFor("srv Connected"), "srv Connected");
    ASSERT_EQ(m_journal.WaitFor("cli Connected"), "cli Connected");

    // Past what the poller keeps waiting plus what the far side's queues hold.
    const auto [messages, all] = MiBMessages(48, 40);
    client.Stall(farTakes);
    server.Feed(messages);
    EXPECT_EQ(m_journal.WaitFor("srv backlog"), "srv backlog full");
    farTakes.Open();

    ASSERT_TRUE(Arrives(client, all.size())) << client.ReceivedBytes();
    EXPECT_TRUE(client.Received() == all);
    EXPECT_EQ(m_journal.With("srv backlog").back(), "srv backlog drained");
    EXPECT_EQ(m_journal.With("srv Disconnected").size() + m_journal.With("cli Disconnected").size(), 0u);
}

// The receiving side's user holds its receiving in the middle of a stream of big messages
// (as the hub does while the desktop application reads nothing): the far side's writes back
// up and its feeder is held, while the receiver gets at most what its poller had read
// already, and its own writes still go out. The hold lasts until the user lets go; the
// half-read packet meanwhile is not timed out: all arrives whole and in order, the session
// stays up.
TEST_F(VdiAdapterSocketPair, AHeldReceiverHoldsTheFarFeederBackAndLosesNothing) {
    Side server("srv", true, DesktopEnd(), m_journal, m_log.R());
    Side client("cli", false, FarEnd(), m_journal, m_log.R());
    ASSERT_EQ(m_journal.WaitFor("srv Connected"), "srv Connected");
    ASSERT_EQ(m_journal.WaitFor("cli Connected"), "cli Connected");

    const auto [messages, all] = MiBMessages(48, 90);
    server.Feed(messages);
    ASSERT_TRUE(Arrives(client, 1));
    const std::size_t receivedAtHold = client.HoldReceive(true);
    // More than the channel socket holds: the rest goes out only if the held side writes on.
    const Utils::ByteArray answer = Pattern(1 << 20, 89);
    client.Send(answer);
    EXPECT_EQ(m_journal.WaitFor("srv backlog"), "srv backlog full");
    ASSERT_TRUE(Arrives(server, answer.Size())) << server.ReceivedBytes();
    EXPECT_EQ(m_journal.With("srv backlog").back(), "srv backlog full");
    const std::size_t duringHold = client.HoldReceive(false) - receivedAtHold;
    // What the poller had handed over before the hold, and the read under way.
    EXPECT_LE(duringHold, VdiCommon::VirtChDriver::c_maxUnconsumed + (64 << 10));
    EXPECT_LT(receivedAtHold + duringHold, all.size() / 2);

    ASSERT_TRUE(Arrives(client, all.size())) << client.ReceivedBytes();
    EXPECT_TRUE(client.Received() == all);
    EXPECT_TRUE(server.Received() == AsString(answer));
    EXPECT_EQ(m_journal.With("srv Disconnected").size() + m_journal.With("cli Disconnected").size(), 0u);
}

}  // namespace

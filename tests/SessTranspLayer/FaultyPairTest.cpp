// A client and a server joined by an in-memory link that can re-cut the byte stream or
// spoil it. Whatever the link does, what the server hands up is an in-order subsequence of
// what the client sent, never altered and never twice; a spoiled stream ends the session
// and the pair connects again. Each case draws its faults from a seed it prints; set
// STL_FAULT_SEED to replay one.

#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SessTranspLayer/PacketLossEmulator.h"
#include "StlHarness.h"

namespace {

using namespace StlTest;

enum class Fault { None, Rechunk, Drop, BitFlip, Reorder, Repeat, LossEmulator, LossEmulatorWholeBurst };

std::uint32_t SeedFor(const char* name) {
    const char* fixed = std::getenv("STL_FAULT_SEED");
    const auto seed = fixed != nullptr ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10))
                                       : static_cast<std::uint32_t>(std::random_device{}());
    std::cout << name << ": seed " << seed << std::endl;
    return seed;
}

class Side;

// One direction of the link: what a side sends reaches the other side on later turns.
class Link {
public:
    Link(iCore::MsgThread& thread, Fault fault, std::uint32_t seed) : m_thread(thread), m_fault(fault), m_random(seed) {}

    void SetPeer(IStlTransport2Owner* peer) { m_peer = peer; }
    // The chunk of the data phase that the fault hits.
    void Arm(std::size_t chunkIndex) {
        m_armed = true;
        m_target = m_count + chunkIndex;
    }
    void SetEmulator(SessTranspLayer::PacketLossEmulator* emulator) { m_emulator = emulator; }
    // Keeps what is sent (as a receiver whose reading is held) until let go; then in order.
    void Hold(bool on) {
        m_holding = on;
        if (on) return;
        for (const auto& c : m_heldBack) Deliver(c);
        m_heldBack.clear();
    }
    std::size_t SentCount() const { return m_count; }

    void Send(const Utils::ByteArray& chunk) {
        const std::size_t index = m_count++;
        if (m_holding) {
            m_heldBack.push_back(chunk);
            return;
        }
        if (m_fault == Fault::Rechunk) {
            Rechunk(chunk);
            return;
        }
        const bool hit = m_armed && index == m_target;
        if (!hit) {
            Deliver(chunk);
            FlushHeld();
            return;
        }
        m_armed = false;
        switch (m_fault) {
        case Fault::Drop: break;
        case Fault::BitFlip: {
            Utils::ByteArray spoiled(chunk.Data(), chunk.Size(), 0);
            spoiled.Data()[m_random() % spoiled.Size()] ^= static_cast<unsigned char>(1u << (m_random() % 8));
            Deliver(spoiled);
            break;
        }
        case Fault::Reorder: m_held.push_back(chunk); return;  // goes out after the next one
        case Fault::Repeat:
            Deliver(chunk);
            Deliver(chunk);
            break;
        default: Deliver(chunk); break;
        }
        FlushHeld();
    }

private:
    void Deliver(const Utils::ByteArray& chunk) {
        IStlTransport2Owner* peer = m_peer;
        SessTranspLayer::PacketLossEmulator* emulator = m_emulator;
        iCore::MsgThreadFn(m_thread, [peer, emulator, chunk] {
            if (emulator != nullptr && emulator->Drop(chunk.Size())) return;
            peer->OnTransportData(chunk);
        });
    }

    void FlushHeld() {
        for (const auto& c : m_held) Deliver(c);
        m_held.clear();
    }

    // Cuts the stream anew: pieces of 1 .. 2 chunk sizes, the tail kept for the next send or
    // for a flush on a later turn.
    void Rechunk(const Utils::ByteArray& chunk) {
        m_pending.insert(m_pending.end(), chunk.Data(), chunk.Data() + chunk.Size());
        while (!m_pending.empty()) {
            const std::size_t len = 1 + m_random() % (2 * chunk.Size());
            if (len > m_pending.size()) break;
            DeliverPending(len);
        }
        if (!m_flushPosted && !m_pending.empty()) {
            m_flushPosted = true;
            iCore::MsgThreadFn(m_thread, [this] {
                m_flushPosted = false;
                if (!m_pending.empty()) DeliverPending(m_pending.size());
            });
        }
    }

    void DeliverPending(std::size_t len) {
        Deliver(Utils::ByteArray(m_pending.data(), len, 0));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(len));
    }

    iCore::MsgThread& m_thread;
    const Fault m_fault;
    std::mt19937 m_random;
    IStlTransport2Owner* m_peer = nullptr;
    SessTranspLayer::PacketLossEmulator* m_emulator = nullptr;
    std::size_t m_count = 0;
    bool m_armed = false;
    std::size_t m_target = 0;
    std::vector<Utils::ByteArray> m_held;
    std::vector<unsigned char> m_pending;
    bool m_flushPosted = false;
    bool m_holding = false;
    std::vector<Utils::ByteArray> m_heldBack;
};

// One end of the pair: its transport sends through its link; its user records what arrives
// and, like the media-bridge adapter, asks a closed client to connect again.
class Side : public IStlTransport, public IStl2Owner {
public:
    Side(Journal& journal, const char* name, Link& link) : m_journal(journal), m_name(name), m_link(link) {}

    bool IsConnected() override { return true; }
    void SetUser(IStlTransport2Owner& owner) override { m_user = &owner; }
    void Send(const Utils::ByteArray& data) override { m_link.Send(data); }

    void Connected(std::uint64_t) override { m_journal.Add(m_name + " Connected"); }
    void ReceiveData(const Utils::ByteArray& data, std::uint64_t) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(AsText(data));
        }
        m_journal.Poke();
    }
    void Disconnected(DiscCause cause, std::uint64_t) override {
        m_journal.Add(m_name + " Disc " + cause.ToString());
        if (m_reconnect) iCore::MsgThreadFnDelayed(*m_thread, [this] { m_conn->Connect(); }, 10);
    }

    void Attach(StlConnection& conn, iCore::MsgThread& thread, bool reconnect) {
        m_conn = &conn;
        m_thread = &thread;
        m_reconnect = reconnect;
    }

    IStlTransport2Owner* User() { return m_user; }
    std::vector<std::string> Received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::size_t ReceivedCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }

private:
    Journal& m_journal;
    const std::string m_name;
    Link& m_link;
    IStlTransport2Owner* m_user = nullptr;
    StlConnection* m_conn = nullptr;
    iCore::MsgThread* m_thread = nullptr;
    bool m_reconnect = false;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
};

class StlFaultyPair : public StlThreadTest {
protected:
    void Start(Fault fault, std::uint32_t seed, StlConfig base) {
        m_random.seed(seed);
        OnThread([&] {
            m_toSrv = std::make_unique<Link>(*m_thread, fault, seed);
            m_toCli = std::make_unique<Link>(*m_thread, Fault::None, seed);
            m_cli = std::make_unique<Side>(m_journal, "cli", *m_toSrv);
            m_srv = std::make_unique<Side>(m_journal, "srv", *m_toCli);
            base.m_mode = 0;
            m_conns.push_back(std::make_unique<StlConnection>(base, ObLog::Root(), *m_srv, *m_srv));
            m_srv->Attach(*m_conns.back(), *m_thread, false);
            base.m_mode = 1;
            m_conns.push_back(std::make_unique<StlConnection>(base, ObLog::Root(), *m_cli, *m_cli));
            m_cli->Attach(*m_conns.back(), *m_thread, true);
            m_toSrv->SetPeer(m_srv->User());
            m_toCli->SetPeer(m_cli->User());
        });
        ASSERT_TRUE(m_journal.WaitCount("srv Connected", 1));
        ASSERT_TRUE(m_journal.WaitCount("cli Connected", 1));
    }

    StlConnection& Server() { return *m_conns.front(); }
    StlConnection& Client() { return *m_conns.back(); }

    // count payloads "p<i>" from the client, in one turn of the thread.
    void SendBurst(int count) {
        OnThread([&] {
            for (int i = 0; i < count; ++i) Client().SendData(Utils::ByteArray("p" + std::to_string(m_sent++)));
        });
    }

    // What the server handed up is an in-order subsequence of what was sent, each once.
    void ExpectSubsequence(bool complete) {
        const std::vector<std::string> received = m_srv->Received();
        int next = 0;
        for (const auto& r : received) {
            ASSERT_EQ(r.rfind('p', 0), 0u) << r;
            const int n = std::stoi(r.substr(1));
            ASSERT_EQ("p" + std::to_string(n), r) << "altered";
            ASSERT_GE(n, next) << "out of order or twice: " << r;
            next = n + 1;
        }
        if (complete) {
            EXPECT_EQ(received.size(), static_cast<std::size_t>(m_sent));
        }
    }

    ~StlFaultyPair() override {
        OnThread([this] {
            m_conns.clear();
            m_emulator.reset();
        });
    }

    std::unique_ptr<Link> m_toSrv;
    std::unique_ptr<Link> m_toCli;
    std::unique_ptr<Side> m_cli;
    std::unique_ptr<Side> m_srv;
    std::unique_ptr<SessTranspLayer::PacketLossEmulator> m_emulator;
    std::chrono::steady_clock::time_point m_fakeNow{};  // on the thread
    std::mt19937 m_random;
    int m_sent = 0;
};

StlConfig PairConfig() {
    StlConfig c = ShortConfig(1);
    c.m_maxPacketSize = 16;  // every data packet takes several chunks
    c.m_fragTimeoutEnabled = true;
    return c;
}

TEST_F(StlFaultyPair, RecutChunksChangeNothing) {
    Start(Fault::Rechunk, SeedFor("RecutChunksChangeNothing"), PairConfig());
    for (int i = 0; i < 20; ++i) SendBurst(10);
    ASSERT_TRUE(m_journal.WaitFor(
        [this](const std::vector<std::string>&) { return m_srv->ReceivedCount() == static_cast<std::size_t>(m_sent); }));
    ExpectSubsequence(true);
    for (const auto& line : m_journal.Lines()) EXPECT_EQ(line.find("Disc"), std::string::npos) << line;
}

struct FaultCase {
    const char* name;
    Fault fault;
};

class StlFaultyPairFaults : public StlFaultyPair, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StlFaultyPairFaults, SpoiledStreamEndsTheSessionAndThePairReconnects) {
    const FaultCase& c = GetParam();
    Start(c.fault, SeedFor(c.name), PairConfig());
    const bool emulated = c.fault == Fault::LossEmulator || c.fault == Fault::LossEmulatorWholeBurst;
    if (emulated) {
        OnThread([&] {
            // Its clock moves 1 ms per reading, and on by hand for the pauses.
            m_emulator = std::make_unique<SessTranspLayer::PacketLossEmulator>(
                1, c.fault == Fault::LossEmulatorWholeBurst, nullptr, [this] { return m_fakeNow += std::chrono::milliseconds(1); });
            m_toSrv->SetEmulator(m_emulator.get());
            // Past the start delay, then a pause: the burst below meets the silence.
            m_fakeNow += std::chrono::seconds(2);
            EXPECT_FALSE(m_emulator->Drop(1));
            m_fakeNow += std::chrono::milliseconds(500);
        });
    } else {
        OnThread([&] { m_toSrv->Arm(m_random() % 40); });
    }
    SendBurst(20);
    ASSERT_TRUE(m_journal.WaitFor([](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Disc") != std::string::npos; });
    }));
    // A pause ends a dropped burst.
    if (emulated) OnThread([this] { m_fakeNow += std::chrono::milliseconds(500); });
    ASSERT_TRUE(m_journal.WaitCount("srv Connected", 2));
    ASSERT_TRUE(m_journal.WaitCount("cli Connected", 2));
    ExpectSubsequence(false);
    // The new session carries data again.
    const int before = m_sent;
    SendBurst(5);
    ASSERT_TRUE(m_journal.WaitFor([&](const std::vector<std::string>&) {
        const std::vector<std::string> received = m_srv->Received();
        return !received.empty() && received.back() == "p" + std::to_string(before + 4);
    }));
    ExpectSubsequence(false);
}

INSTANTIATE_TEST_SUITE_P(Faults, StlFaultyPairFaults,
                         ::testing::Values(FaultCase{"Drop", Fault::Drop}, FaultCase{"BitFlip", Fault::BitFlip},
                                           FaultCase{"Reorder", Fault::Reorder}, FaultCase{"Repeat", Fault::Repeat},
                                           FaultCase{"LossEmulator", Fault::LossEmulator},
                                           FaultCase{"LossEmulatorWholeBurst", Fault::LossEmulatorWholeBurst}),
                         [](const auto& info) { return std::string(info.param.name); });

// One side's transport holds its reading (its user cannot take more, as the hub's does while
// its WebSocket peer reads nothing) for many response times, while the client sends: a held
// server answers the client's pings ahead, a held client goes on pinging and times no answer
// it cannot read. No session ends; what waited arrives in order once reading resumes.
class StlHeldPair : public StlFaultyPair, public ::testing::WithParamInterface<bool> {
protected:
    // Waits until the client has sent `pings` more packets than `from` (no data meanwhile:
    // they are its pings, one each ping period).
    void WaitClientPackets(std::size_t from, std::size_t pings) {
        const auto deadline = std::chrono::steady_clock::now() + c_patience;
        for (;;) {
            std::size_t sent = 0;
            OnThread([&] { sent = m_toSrv->SentCount(); });
            if (sent >= from + pings) return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the client sent " << sent - from << " pings";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void ExpectNoSessionEnded() {
        for (const auto& line : m_journal.Lines()) EXPECT_EQ(line.find("Disc"), std::string::npos) << line;
    }
};

TEST_P(StlHeldPair, AHoldOfManyResponseTimesEndsNoSession) {
    StlConfig config = PairConfig();
    config.m_maxPacketSize = 1024;  // a packet per chunk
    Start(Fault::None, 0, config);
    const bool serverHolds = GetParam();
    Link& held = serverHolds ? *m_toSrv : *m_toCli;
    OnThread([&] {
        held.Hold(true);
        (serverHolds ? Server() : Client()).HoldReceiving(true);
    });
    SendBurst(20);
    std::size_t sent = 0;
    OnThread([&] { sent = m_toSrv->SentCount(); });
    // Eight ping periods: twelve response times, past the server's wait for pings too.
    ASSERT_NO_FATAL_FAILURE(WaitClientPackets(sent, 8));
    ExpectNoSessionEnded();
    EXPECT_EQ(m_srv->ReceivedCount(), serverHolds ? 0u : 20u);

    OnThread([&] {
        (serverHolds ? Server() : Client()).HoldReceiving(false);
        held.Hold(false);
    });
    SendBurst(5);
    ASSERT_TRUE(m_journal.WaitFor(
        [this](const std::vector<std::string>&) { return m_srv->ReceivedCount() == static_cast<std::size_t>(m_sent); }));
    ExpectSubsequence(true);
    OnThread([&] { sent = m_toSrv->SentCount(); });
    ASSERT_NO_FATAL_FAILURE(WaitClientPackets(sent, 3));  // the timers run again, and are met
    ExpectNoSessionEnded();
}

INSTANTIATE_TEST_SUITE_P(Holder, StlHeldPair, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ServerHolds" : "ClientHolds"); });

// Packet numbers wrap after 65535 on both sides without an error.
TEST_F(StlFaultyPair, PacketNumbersWrap) {
    StlConfig config = PairConfig();
    config.m_maxPacketSize = 1024;
    config.m_pingPeriodMs = 60000;  // nothing but data among the numbers
    config.m_respTimeoutMs = 60000;
    Start(Fault::None, 0, config);
    for (int i = 0; i < 66; ++i) SendBurst(1000);
    ASSERT_TRUE(m_journal.WaitFor(
        [this](const std::vector<std::string>&) { return m_srv->ReceivedCount() == static_cast<std::size_t>(m_sent); }));
    ExpectSubsequence(true);
    for (const auto& line : m_journal.Lines()) EXPECT_EQ(line.find("Disc"), std::string::npos) << line;
}

}  // namespace

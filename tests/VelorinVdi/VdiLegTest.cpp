#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "FakeMbcTransp.h"
#include "MbProtocol/MbStream.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "VelorinVdi/Common/VdiLeg.h"

namespace {

using HubTesting::FakeMbcTransp;
using HubTesting::FarSide;
using HubTesting::TranspState;
using VelorinVdi::Common::VdiLeg;

struct NoEvents : VelorinVdi::Common::IVdiLegEvents {
    void VchState(const MediaBridgeControl::TranspStateInfo&) override {}
    void VchPack(const MbProtocol::Packet&) override {}
};

// The virtual-desktop side asks for the endpoint side's debug logging exactly when this
// machine holds a debug marker; only the first status of a connection carries the magic,
// on both sides with the mark that this side counts what it takes.
TEST(VdiLeg, TheMagicAsksForDebugLoggingByTheLocalMarker) {
    struct Case {
        bool isServer;
        bool marker;
        std::uint32_t magic;
    };
    const Case cases[] = {{true, false, 0xA2000004}, {true, true, 0xA2000005}, {false, true, 0xA2000004}};
    for (const auto& [isServer, marker, magic] : cases) {
        SCOPED_TRACE(std::to_string(isServer) + " " + std::to_string(marker));
        LogTesting::CapturedRoot captured;
        ObLogV2::Log log(captured.R(), "Hub", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
        NoEvents events;
        FakeMbcTransp* transp = nullptr;
        VdiLeg leg(
            isServer, log, events,
            [&](ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents& ev) {
                auto made = boost::make_shared<FakeMbcTransp>(ev);
                transp = made.get();
                return VelorinVdi::Common::TranspResult{{}, made};
            },
            [marker = marker] { return marker; });
        VelorinVdi::VirtChTunnel::RemoteSideStatus status;
        ASSERT_TRUE(leg.Send(status));
        ASSERT_TRUE(leg.Send(status));
        FarSide far(!isServer, log);
        const auto got = far.Decode(transp->m_sent);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].contextToDispatch, magic);
        EXPECT_EQ(got[1].contextToDispatch, 0u);
    }
}

// A server leg over a fake transport, the far side that packs for it, and what reached the hub.
class LegOverFake : public testing::Test, public VelorinVdi::Common::IVdiLegEvents {
protected:
    LegOverFake()
        : m_leg(
              true, m_log, *this,
              [this](ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents& ev) {
                  auto made = boost::make_shared<FakeMbcTransp>(ev);
                  m_transp = made.get();
                  return VelorinVdi::Common::TranspResult{{}, made};
              },
              [] { return false; }) {}

    void VchState(const MediaBridgeControl::TranspStateInfo&) override {}
    void VchPack(const MbProtocol::Packet& packet) override {
        if (const auto data = packet.As<VelorinVdi::VirtChTunnel::Data>()) m_ids.push_back(data->m_id);
    }
    void VchDataLost(const std::vector<std::int64_t>& ids, const std::wstring&) override { m_lost += ids.size(); }

    // A new connection of the link.
    void Reconnect() {
        m_transp->SetState(TranspState::Disconnected);
        m_transp->SetState(TranspState::Connected);
    }
    // The far side's status with this context.
    void FromFar(std::uint32_t statusContext) {
        m_transp->Receive(m_far.Pack(VelorinVdi::VirtChTunnel::RemoteSideStatus{}, statusContext));
    }
    // A Data record to the far side; what the transport got is dropped now and then.
    bool SendData(std::int64_t id, std::size_t textSize = 1) {
        VelorinVdi::VirtChTunnel::Data data;
        data.m_id = id;
        data.m_strData = std::string(textSize, 'x');
        if (m_transp->m_sent.size() >= 1000) m_transp->m_sent.clear();
        return m_leg.Send(data);
    }
    Utils::ByteArray DataPacket(std::int64_t id, std::size_t textSize) {
        VelorinVdi::VirtChTunnel::Data data;
        data.m_id = id;
        data.m_strData = std::string(textSize, 'x');
        return m_far.Pack(data);
    }
    std::vector<std::string> Warnings(const std::string& part) const {
        std::vector<std::string> lines = m_captured.Lines("Warning");
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.find(part) == std::string::npos; }),
                    lines.end());
        return lines;
    }

    LogTesting::CapturedRoot m_captured;
    ObLogV2::Log m_log{m_captured.R(), "Hub", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    FarSide m_far{false, m_log};
    FakeMbcTransp* m_transp = nullptr;
    VdiLeg m_leg;
    std::vector<std::int64_t> m_ids;
    std::size_t m_lost = 0;  // ids handed to VchDataLost
};

// A link cut inside a packet, or a stray client's few bytes, must not swallow the next
// connection's packets into the ended one's body.
TEST_F(LegOverFake, EachConnectionStartsAtAPacketsStart) {
    const Utils::ByteArray big = DataPacket(1, 1 << 20);
    struct Case {
        std::string m_name;
        Utils::ByteArray m_leftover;
    };
    const std::vector<Case> cases = {
        {"cut inside a large body", Utils::ByteArray(big.Data(), 100000, 0)},
        {"a stray client's bytes", Utils::ByteArray(std::string("GARBAGE"))},
        {"a header alone", Utils::ByteArray(big.Data(), MbProtocol::HeaderSize(), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        m_ids.clear();
        m_captured.Clear();
        m_transp->Receive(c.m_leftover);
        m_transp->SetState(TranspState::Disconnected);
        m_transp->SetState(TranspState::Connected);
        std::vector<std::int64_t> sent;
        for (std::int64_t id = 100; id < 120; ++id) {
            m_transp->Receive(DataPacket(id, 50));
            sent.push_back(id);
        }
        EXPECT_EQ(m_ids, sent);
        EXPECT_EQ(Warnings("Connection ended inside a packet"),
                  std::vector<std::string>{"R.Hub.VdiLeg|Connection ended inside a packet: " +
                                           std::to_string(c.m_leftover.Size()) + " received bytes of it dropped"});
    }
}

TEST_F(LegOverFake, AnEndBetweenPacketsDropsNothing) {
    m_transp->Receive(DataPacket(1, 10));
    m_transp->SetState(TranspState::Disconnected);
    m_transp->SetState(TranspState::Connected);
    m_transp->Receive(DataPacket(2, 10));
    EXPECT_EQ(m_ids, (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(Warnings("Connection ended").empty());
}

// Garbage of thousands of headers' size is one warning and its count, not one per header;
// the packet behind it still arrives.
TEST_F(LegOverFake, GarbageIsOneWarningPerRun) {
    const std::size_t headers = 8000;
    std::string garbage(headers * MbProtocol::HeaderSize(), '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
    m_transp->Receive(Utils::ByteArray(garbage));
    m_transp->Receive(DataPacket(5, 10));
    EXPECT_EQ(m_ids, std::vector<std::int64_t>{5});
    const std::vector<std::string> lines = Warnings("Can't parse MB proto packet");
    ASSERT_GE(lines.size(), 2u);
    // One more a second at most while the run goes on: a slow build takes a few.
    EXPECT_LE(lines.size(), 10u);
    EXPECT_NE(lines.back().find("more since the last line"), std::string::npos) << lines.back();
}

TEST_F(LegOverFake, RefusedSendsAreOneWarningPerRun) {
    m_transp->SetState(TranspState::Disconnected);
    VelorinVdi::VirtChTunnel::RemoteSideStatus status;
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(m_leg.Send(status));
    m_transp->SetState(TranspState::Connected);
    EXPECT_TRUE(m_leg.Send(status));
    const std::vector<std::string> lines = Warnings("Can't send");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 10u);
    EXPECT_EQ(lines.front(),
              "R.Hub.VdiLeg|Can't send 'VelorinVdi::VirtChTunnel::RemoteSideStatus': transp is not connected");
    EXPECT_NE(lines.back().find("more since the last line"), std::string::npos) << lines.back();
}

// A transport that knows why its link may not come for a while (the channel's opens have
// stopped) has the sender told so with the refusal.
TEST_F(LegOverFake, ARefusalSaysWhyTheLinkDoesNotCome) {
    m_transp->SetState(TranspState::Disconnected);
    VelorinVdi::VirtChTunnel::RemoteSideStatus status;
    EXPECT_FALSE(m_leg.Send(status));
    EXPECT_EQ(m_leg.LastRefusal(), "transp is not connected");
    m_transp->m_whyNoLink = L"dynamic channel opens have stopped";
    EXPECT_FALSE(m_leg.Send(status));
    EXPECT_EQ(m_leg.LastRefusal(), "transp is not connected: dynamic channel opens have stopped");
}

// Towards a far side whose first status says that it does not count, nothing written to the
// connection is kept for an answer at its end (which never comes from such a far side): also
// what was kept before that status goes, and the line at the end still counts every record.
// Towards one that counts every record is kept.
TEST_F(LegOverFake, OnlyAFarSideThatCountsHasItsRecordsKept) {
    constexpr std::size_t c_sends = 200000;
    constexpr std::size_t c_beforeTheStatus = 5000;  // fewer than may wait for its word
    static_assert(c_beforeTheStatus < VdiLeg::c_unsaidKeptMax);
    struct Case {
        const char* name;
        std::uint32_t statusContext;
        bool counts;
    };
    const Case cases[] = {
        {"a plain status (an endpoint side built before the counts)", 0, false},
        {"the magic alone (a desktop side built before them)", 0xA2000001, false},
        {"the marked status", 0xA2000004, true},
    };
    const std::string endLine = "R.Hub.VdiLeg|The link ended; the far side does not count data records: " +
                                std::to_string(c_sends) + " written to it are not answered";
    m_log.SetLevel(ObLogV2::LevelToMask(7), true);  // Info
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reconnect();
        m_captured.Clear();
        m_lost = 0;
        for (std::size_t i = 0; i < c_sends; ++i) {
            if (i == c_beforeTheStatus) FromFar(c.statusContext);
            ASSERT_TRUE(SendData(static_cast<std::int64_t>(i)));
        }
        EXPECT_EQ(m_leg.TrackedData(), c.counts ? c_sends : 0u);
        m_transp->SetState(TranspState::Disconnected, L"gone");
        EXPECT_EQ(m_lost, c.counts ? c_sends : 0u);
        const std::vector<std::string> info = m_captured.Lines("Info");
        EXPECT_EQ(std::count(info.begin(), info.end(), endLine), c.counts ? 0 : 1);
    }
}

// One rule for a far side that changes its word: it counts from its first marked status or
// record on, whatever it said before; an unmarked first status says it does not until then.
// The records written while it counts (or before its first word, if that word is that it
// counts) are answered at the end unless it counted them; those written while it did not
// count, or dropped at its unmarked first status, are not.
TEST_F(LegOverFake, AFarSideCountsFromTheWordThatItCountsOn) {
    // Steps: 's' five sends; 'u' an unmarked status; 'm' a marked one; 't' a count of none;
    // 'T' a count of 7; 'r' a refusal of a record never written.
    struct Case {
        const char* steps;
        std::size_t answered;  // at the link's end
    };
    const Case cases[] = {
        {"ms", 5},    {"ums", 5},   {"usms", 5},  {"usts", 5}, {"usmsT", 3}, {"usrs", 5}, {"susms", 5},
        {"sms", 10},  {"us", 0},    {"musus", 10}, {"s", 0},    {"ususs", 0}, {"tsus", 10},
    };
    std::int64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        Reconnect();
        m_lost = 0;
        for (const char* step = c.steps; *step != 0; ++step) {
            switch (*step) {
                case 's':
                    for (int i = 0; i < 5; ++i) ASSERT_TRUE(SendData(++id));
                    break;
                case 'u':
                    FromFar(0);
                    break;
                case 'm':
                    FromFar(0xA2000004);
                    break;
                case 't':
                case 'T': {
                    VelorinVdi::VirtChTunnel::DataTaken taken;
                    taken.m_count = *step == 'T' ? 7 : 0;
                    m_transp->Receive(m_far.Pack(taken));
                    break;
                }
                case 'r': {
                    VelorinVdi::VirtChTunnel::DataRefused refused;
                    refused.m_id = -1;
                    m_transp->Receive(m_far.Pack(refused));
                    break;
                }
            }
        }
        m_transp->SetState(TranspState::Disconnected, L"gone");
        EXPECT_EQ(m_lost, c.answered);
    }
}

// The change of word is a warning that names what was written before it and stays
// unanswered.
TEST_F(LegOverFake, AChangeOfWordIsAWarningWithWhatStaysUnanswered) {
    FromFar(0);
    for (std::int64_t id = 1; id <= 3; ++id) ASSERT_TRUE(SendData(id));
    FromFar(0xA2000004);
    EXPECT_EQ(Warnings("The far side counts"),
              std::vector<std::string>{"R.Hub.VdiLeg|The far side counts the data records it takes after its first "
                                       "status said it does not: 3 written to it before are not kept for an answer at the "
                                       "link's end"});
}

// What is kept for a far side that has said nothing is bounded: at most c_unsaidKeptMax
// records, and no record forgotten for its age; past that a Data record is refused (and so
// answered at once by the hub) until the far side says which it is. Then every kept record
// is answered once at the end if it counts, none if it does not.
TEST_F(LegOverFake, ASilentFarSideHasABoundedNumberKeptAndFurtherSendsRefused) {
    struct Case {
        const char* name;
        std::size_t textSize;
        std::optional<std::uint32_t> word;  // none: the link ends
    };
    const Case cases[] = {
        {"then a marked status", 1, 0xA2000004},
        {"then an unmarked status", 1, 0},
        {"then the link's end", 1, std::nullopt},
        {"large records, then a marked status", 16 * 1024, 0xA2000004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reconnect();
        m_captured.Clear();
        m_lost = 0;
        std::size_t written = 0;
        while (SendData(static_cast<std::int64_t>(written), c.textSize)) ++written;
        // Refused, not forgotten: all that were written are kept.
        EXPECT_EQ(m_leg.TrackedData(), written);
        if (c.textSize == 1) {
            EXPECT_EQ(written, VdiLeg::c_unsaidKeptMax);
        } else {
            EXPECT_LT(written, VdiLeg::c_unsaidKeptMax);  // 64 MiB of their packets came first
            EXPECT_GT(written, 4000u);
        }
        const std::string why = "the far side has not said whether it counts the data records it takes: " +
                                std::to_string(written) + " written to it wait for its word";
        EXPECT_EQ(m_leg.LastRefusal(), why);
        EXPECT_FALSE(SendData(-1, c.textSize));
        EXPECT_EQ(Warnings("Can't send").at(0), "R.Hub.VdiLeg|Can't send: " + why);
        if (c.word) {
            FromFar(*c.word);
            // The sends go on (one more of the large ones would make the oldest count as
            // taken, as towards any far side that counts without counting for 64 MiB).
            const bool more = c.textSize == 1;
            if (more) {
                ASSERT_TRUE(SendData(-2, c.textSize));
            }
            m_transp->SetState(TranspState::Disconnected, L"gone");
            EXPECT_EQ(m_lost, *c.word != 0 ? written + (more ? 1 : 0) : 0u);
        } else {
            m_transp->SetState(TranspState::Disconnected, L"gone");
            EXPECT_EQ(m_lost, 0u);
            m_transp->SetState(TranspState::Connected);
            EXPECT_TRUE(SendData(-2, c.textSize));  // the next connection keeps anew
        }
    }
}

}  // namespace

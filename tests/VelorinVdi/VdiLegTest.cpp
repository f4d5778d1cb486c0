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

// Towards a far side whose first status says that it does not count, nothing written to the
// connection is kept for an answer at its end (which never comes from such a far side): also
// what was kept before that status goes, and the line at the end still counts every record.
// Towards one that counts, or has said nothing yet, every record is kept.
TEST_F(LegOverFake, OnlyAFarSideThatMayCountHasItsRecordsKept) {
    constexpr std::size_t c_sends = 200000;
    struct Case {
        const char* name;
        std::optional<std::uint32_t> statusContext;  // none: the far side sends no status
        bool counts;
    };
    const Case cases[] = {
        {"a plain status (an endpoint side built before the counts)", 0, false},
        {"the magic alone (a desktop side built before them)", 0xA2000001, false},
        {"the marked status", 0xA2000004, true},
        {"no status", std::nullopt, false},
    };
    const std::string endLine = "R.Hub.VdiLeg|The link ended; the far side does not count data records: " +
                                std::to_string(c_sends) + " written to it are not answered";
    m_log.SetLevel(ObLogV2::LevelToMask(7), true);  // Info
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_transp->SetState(TranspState::Disconnected);
        m_transp->SetState(TranspState::Connected);
        m_captured.Clear();
        m_lost = 0;
        VelorinVdi::VirtChTunnel::Data data;
        data.m_strData = "x";
        for (std::size_t i = 0; i < c_sends; ++i) {
            if (i == c_sends / 2 && c.statusContext) {
                m_transp->Receive(m_far.Pack(VelorinVdi::VirtChTunnel::RemoteSideStatus{}, *c.statusContext));
            }
            data.m_id = static_cast<std::int64_t>(i);
            ASSERT_TRUE(m_leg.Send(data));
            if (m_transp->m_sent.size() >= 1000) m_transp->m_sent.clear();
        }
        const bool kept = c.counts || !c.statusContext;
        EXPECT_EQ(m_leg.TrackedData(), kept ? c_sends : 0u);
        m_transp->SetState(TranspState::Disconnected, L"gone");
        EXPECT_EQ(m_lost, c.counts ? c_sends : 0u);
        const std::vector<std::string> info = m_captured.Lines("Info");
        EXPECT_EQ(std::count(info.begin(), info.end(), endLine), c.counts ? 0 : 1);
    }
}

}  // namespace

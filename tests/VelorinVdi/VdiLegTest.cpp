#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <boost/make_shared.hpp>

#include "FakeMbcTransp.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "VelorinVdi/Common/VdiLeg.h"

namespace {

using HubTesting::FakeMbcTransp;
using HubTesting::FarSide;
using VelorinVdi::Common::VdiLeg;

struct NoEvents : VelorinVdi::Common::IVdiLegEvents {
    void VchState(const MediaBridgeControl::TranspStateInfo&) override {}
    void VchPack(const MbProtocol::Packet&) override {}
};

// The virtual-desktop side asks for the endpoint side's debug logging exactly when this
// machine holds a debug marker; only the first status of a connection carries the magic.
TEST(VdiLeg, TheMagicAsksForDebugLoggingByTheLocalMarker) {
    const std::vector<std::pair<bool, std::uint32_t>> cases = {{false, 0xA2000000}, {true, 0xA2000001}};
    for (const auto& [marker, magic] : cases) {
        SCOPED_TRACE(marker);
        LogTesting::CapturedRoot captured;
        ObLogV2::Log log(captured.R(), "Hub", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
        NoEvents events;
        FakeMbcTransp* transp = nullptr;
        VdiLeg leg(
            true, log, events,
            [&](ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents& ev) {
                auto made = boost::make_shared<FakeMbcTransp>(ev);
                transp = made.get();
                return VelorinVdi::Common::TranspResult{{}, made};
            },
            [marker = marker] { return marker; });
        VelorinVdi::VirtChTunnel::RemoteSideStatus status;
        ASSERT_TRUE(leg.Send(status));
        ASSERT_TRUE(leg.Send(status));
        FarSide far(false, log);
        const auto got = far.Decode(transp->m_sent);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].contextToDispatch, magic);
        EXPECT_EQ(got[1].contextToDispatch, 0u);
    }
}

}  // namespace

/*
 * Runs the shared transport contract suite on a sample transport, then checks that the suite's own
 * measurements notice a transport that breaks the rules. Sample() binds a mode and a flaw into a
 * factory; the contract's run helpers call it with a log and an event sink and return what they
 * observed. A flawless run closes the checks, so a measurement that reports a fault for everything
 * fails as well.
 */
#include "VelorinVdi/Support/MbcTranspContract.h"

#include <gtest/gtest.h>

#include "iCore/MsgObject.h"

namespace {

using namespace MediaBridgeControl;
using MbcContract::Factory;

// How a sample transport breaks the contract, if it does.
enum class Flaw { None, NotifiesInsideTheFactory, DropsSilently, StaysDisconnected };

// A transport that never connects: either failing (FatalError) or waiting (Disconnected).
class SampleTransp : public iCore::MsgObject, public IMbcTransp {
public:
    SampleTransp(ObLogV2::Log& parent, IMbcTranspEvents& events, bool fail, Flaw flaw)
        : iCore::MsgObject(NotOwned),
          m_log(parent, "SampleTransp", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
          m_events(events),
          m_flaw(flaw) {
        if (!fail) return;
        m_info = {TranspState::Disconnected, L"Can't listen", L""};
        // The state is settled before the notification, so a listener that calls GetTranspInfo()
        // from the event reads the final value.
        if (m_flaw != Flaw::StaysDisconnected) m_info.m_state = TranspState::FatalError;
        // The posted call runs after the factory has returned, when the caller already holds the
        // transport.
        if (m_flaw == Flaw::NotifiesInsideTheFactory)
            m_events.OnStateChanged();
        else
            PostLambda([this] { m_events.OnStateChanged(); });
    }

    void SendData(const Utils::ByteArray& data) override {
        if (m_flaw == Flaw::DropsSilently) return;
        m_log.Add(ObLogV2::TagWarning(), "{} bytes dropped in state {}", data.Size(), m_info.m_state.ToString());
    }
    TranspStateInfo GetTranspInfo() override { return m_info; }
    void Disconnect(bool) override {}

private:
    ObLogV2::Log m_log;
    IMbcTranspEvents& m_events;
    Flaw m_flaw;
    TranspStateInfo m_info;
};

Factory Sample(bool fail, Flaw flaw) {
    // Captured by value, so the factory outlives this call and builds a new transport each time.
    return [fail, flaw](ObLogV2::Log& log, IMbcTranspEvents& events) -> std::unique_ptr<IMbcTransp> {
        return std::make_unique<SampleTransp>(log, events, fail, flaw);
    };
}

using MbcContract::MbcTranspContract;
// The failing factory comes first, the waiting one second.
INSTANTIATE_TEST_SUITE_P(Sample, MbcTranspContract,
                         testing::Values(MbcContract::Case{"Sample", Sample(true, Flaw::None),
                                                                 Sample(false, Flaw::None)}),
                         MbcContract::CaseName);

// The suite's checks see each way of breaking the contract.
TEST(MbcTranspContractChecks, SeeEveryFlaw) {
    using MbcContract::RunFailing;
    using MbcContract::RunNotConnected;
    // A factory that returns null must be reported as such by the run.
    EXPECT_FALSE(RunFailing([](ObLogV2::Log&, IMbcTranspEvents&) { return std::unique_ptr<IMbcTransp>(); }).madeTransport);
    EXPECT_EQ(RunFailing(Sample(true, Flaw::NotifiesInsideTheFactory)).changesDuringFactory, 1);
    // Never FatalError: the wait runs out (short here).
    EXPECT_EQ(RunFailing(Sample(true, Flaw::StaysDisconnected), std::chrono::milliseconds(200)).states,
              std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(RunNotConnected(Sample(false, Flaw::DropsSilently)).warningsBySend, 0);

    const MbcContract::Observed good = RunFailing(Sample(true, Flaw::None));
    EXPECT_EQ(good.changesDuringFactory, 0);
    EXPECT_EQ(good.states, std::vector<std::string>{"FatalError"});
    EXPECT_EQ(good.warningsBySend, 1);
}

}  // namespace

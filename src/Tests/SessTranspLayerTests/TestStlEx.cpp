// The extended session-layer checks, each in its own flow over a fresh pair, then the basic
// ones: the run mode "StlTestEx" and the check "/SessTranspLayer/Common".

#include <fmt/xchar.h>

#include "AppUtils/AppSetupInstance.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "TestFw2/TestFwStorage.h"
#include "Tests/SessTranspLayerTests/StlExFlows.h"
#include "Tests/SessTranspLayerTests/StlRunModeFailure.h"
#include "Tests/SessTranspLayerTests/TestStl.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/FmtCout.h"

namespace SessTranspLayerTests {

namespace {

constexpr int c_groupOrder = -92;

// One row of the table in RunExtendedTests; the name appears in the log and in failure messages.
struct TestDesc {
    Params params;
    std::wstring name;
    Flow::FlowEntry flow;
};

// An aborted flow leaves its reason in m_error instead of throwing, so a non-empty text has to be
// turned into an exception here or the abort would pass as a success.
void EndTest(const std::wstring& name, const std::wstring& error) {
    if (!error.empty()) ESS::Throw<ESS::TutException>(ESS_LOCATION, fmt::format(L"Test '{}' failed: {}", name, error));
}

// Two kinds of failure meet here: a reason left in m_error, which EndTest throws, and an exception
// that came out of the flow itself. Both are printed with the test's name and passed on.
void RunFlowTest(const std::wstring& name, const Flow::FlowEntry& flow, const Params& params) {
    ObLogV2::Log log(ObLog::Root(), "Test", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    log.Add(ObLogV2::StandardTags::Instance().info, L"Start test: {}", name);
    try {
        const Flow run(log, CreateConnection, flow, params);
        EndTest(name, run.m_error);
    } catch (const std::exception& e) {
        Utils::FmtCout::Instance().Add(L"Test '{}' failed: {}", name, Utils::ExceptionInfo(e).ToString());
        // Rethrowing ends the loop in RunExtendedTests and lets the caller see the failure;
        // swallowing it would make ExitCodeOf return 0.
        throw;
    }
}

void RunExtendedTests() {
    // The rows run in this order, and the first one that throws keeps the later rows and the basic
    // tests from running.
    const TestDesc tests[] = {
        {Params{10000, false, 0}, L"regular", FlowRegular},
        {Params{10000, false, 0}, L"bad packet", FlowBadPacket},
        {Params{10000, true, 250}, L"fragmentation timeout", FlowFragmentedTimeout},
    };
    Utils::FmtCout::Instance().Add("executing extended tests...");
    for (const TestDesc& t : tests) RunFlowTest(t.name, t.flow, t.params);
    Utils::FmtCout::Instance().Add("done");
}

void RunAll() {
    static_cast<void>(AppUtils::AppSetupInstance());
    RunExtendedTests();
    Utils::FmtCout::Instance().Add("executing basic tests...");
    RunBasicTests();
    Utils::FmtCout::Instance().Add("done");
}

// Lets a failure leave as an exception, whereas StlTestExEntry runs the same checks and converts
// it to an exit code.
void CommonTest() { RunAll(); }

int StlTestExEntry(const Utils::ArgStringList& /*args*/) { return ExitCodeOf(RunAll); }

void RegisterGroup() { TestFw2::Test::Register({nullptr, "/SessTranspLayer/", "Common", CommonTest, c_groupOrder}); }

// RegisterGroup is handed over as a function, not called here, so DelayInit decides when the group
// is registered.
const Utils::DelayInit::Functor g_registration(RegisterGroup, "SessTranspLayerTests registration", 0);
const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("StlTestEx", StlTestExEntry, true);

}  // namespace

}  // namespace SessTranspLayerTests

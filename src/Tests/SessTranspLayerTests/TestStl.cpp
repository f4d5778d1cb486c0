/*
 * Strings the basic checks together and offers them as the run mode "StlTest". Checks report
 * failure by throwing, so the completion line appears only after RunBasicTests has returned, and
 * ExitCodeOf turns a std::exception into exit code 1.
 */
#include "Tests/SessTranspLayerTests/TestStl.h"

#include "AppUtils/AppSetupInstance.h"
#include "Tests/SessTranspLayerTests/StlFlowChecks.h"
#include "Tests/SessTranspLayerTests/StlRunModeFailure.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"

namespace SessTranspLayerTests {

void RunBasicTests() {
    static_cast<void>(AppUtils::AppSetupInstance());
    PacketTest();
    RndPacketTest();
    RunFlowScenarios();
}

namespace {

int StlTestEntry(const Utils::ArgStringList& /*args*/) {
    return ExitCodeOf([] {
        RunBasicTests();
        Utils::FmtCout::Instance().Add("test is completed");
    });
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("StlTest", StlTestEntry, true);

}  // namespace

}  // namespace SessTranspLayerTests

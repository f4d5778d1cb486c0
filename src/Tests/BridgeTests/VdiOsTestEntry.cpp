// The run mode "VdiOsTest": prints what the bridge reports about the machine it runs on.

#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "VelorinVdi/Common/PlatformInfo.h"

namespace {

int VdiOsTest(const Utils::ArgStringList& /*args*/) {
    const VelorinVdi::Common::PlatformInfo info = VelorinVdi::Common::GetPlatformInfo();
    Utils::FmtCout::Instance().Add(L"VDI OS info: {}", VelorinVdi::Common::PlatformInfoText(info));
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("VdiOsTest", VdiOsTest, true);

}  // namespace

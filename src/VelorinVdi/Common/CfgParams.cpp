#include "VelorinVdi/Common/CfgParams.h"

#include "AppUtils/DebugMode.h"
#include "Utils/ExeName.h"

namespace VelorinVdi::Common {

const AppUtils::CfgExtSect<CfgParams> g_cfgParams;

std::string CfgParams::DefaultJsArgsNow() {
    return DefaultJsArgs(Utils::ExeName::IsInitialized() && AppUtils::IsDebugMode());
}

std::string CfgParams::IntFieldName(int CfgParams::*member) { return AppUtils::CfgMemberName(member); }

}  // namespace VelorinVdi::Common

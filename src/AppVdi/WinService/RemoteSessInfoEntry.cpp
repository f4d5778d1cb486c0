// The run mode "RemoteSessInfo": prints what the remoting-mode detection finds for this
// process's session ("VmwareDll {}; RDP {}; VMware {}"), with the RemotingMode of the
// channel server's settings.
//     velorin-vdi /entry RemoteSessInfo

#include <memory>

#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdiApi/Server/RemotingProbe.h"
#include "VdiApi/Server/ServerSettings.h"

namespace AppVdi::WinService {

namespace {

int RemoteSessInfo(const Utils::ArgStringList&) {
    using namespace VdiApi::Server;
    const std::unique_ptr<IRemotingProbe> probe = MakeLinuxProbe();
    const RemotingMode mode = ParseRemotingMode(GetServerSettings().m_remotingMode).value_or(RemotingMode::Auto);
    Utils::FmtCout::Instance().Write(VdpModeDetectionInit(*probe, mode).ToString());
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("RemoteSessInfo", RemoteSessInfo, true);

}  // namespace

}  // namespace AppVdi::WinService

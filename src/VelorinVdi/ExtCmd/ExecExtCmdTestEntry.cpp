// The run mode "ExecExtCmdTestSrv": an external-command server with the commands "add"
// and "dir" on the configured WebSocket listen port + 5, until SIGINT or SIGTERM (exit
// code 0).

#include <unistd.h>

#include "AppUtils/AppSetupInstance.h"
#include "Platform/LinuxImpl/QuitSignalRelay.h"
#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "VelorinVdi/ExtCmd/CmdTestServer.h"
#include "iCore/ThreadRunnerFunc.h"

namespace VelorinVdi::ExtCmd {

namespace {

int ExecExtCmdTestSrv(const Utils::ArgStringList& /*params*/) {
    AppUtils::AppSetupInit({});
    Win32::EnsureThreadMessageQueue();
    const Win32::QuitSignalRelay signals(static_cast<std::uint32_t>(::gettid()));
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "CmdHandler");
        iCore::ThreadRunnerFunc runner(profile,
                                       [](iCore::MsgThread&) { new CmdTestServer(iCore::MsgObject::ThreadOwned); });
        Utils::FmtCout::Instance().Write(std::string("ExecExtCmdTestSrv: serving, SIGINT or SIGTERM stops it"));
        // The entry's thread only waits, here for the quit that a signal turns into.
        Win32::ThreadMessage message;
        while (Win32::GetThreadMessage(message) > 0) {
        }
    }
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("ExecExtCmdTestSrv", ExecExtCmdTestSrv, true);

}  // namespace

}  // namespace VelorinVdi::ExtCmd

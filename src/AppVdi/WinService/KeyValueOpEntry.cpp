// The run mode "KeyValueOp": one command to the key-value service of this host, its answer
// on the console.
//     velorin-vdi /entry KeyValueOp READ key | WRITE key value [ttl] | STATUS | BAD | NOTIFICATION
// Exit code 0 after a reply (BAD: after its time-out; NOTIFICATION: after a key press); 1 on
// a socket error ("Error:"), no reply in time or an error reply ("KeyValueOp failed: ..."
// after it); 2 without parameters, for an unknown command or a wrong argument count.

#include <optional>
#include <string>
#include <vector>

#include "AppVdi/WinService/KeyValueClientPlan.h"
#include "AppVdi/WinService/KeyValueTestClient.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ServerEntryObj.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace AppVdi::WinService;

constexpr int c_usageExitCode = 2;

void Print(const std::wstring& text) { Utils::FmtCout::Instance().Write(text); }

int RunKeyValueOp(const Utils::ArgStringList& params) {
    const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
    static_cast<void>(ObLog::Instance().SetLogLevels("R = 4"));
    if (params.empty()) {
        Print(KeyValueClientPlan::c_usage);
        return c_usageExitCode;
    }
    std::vector<std::wstring> args;
    for (const std::string& p : params) args.push_back(Utils::AnsiToWide(p));
    std::optional<KeyValueClientPlan> plan;
    try {
        plan = MakeKeyValueClientPlan(args);
    } catch (const KvUsageError& e) {
        Print(e.Text());
        return c_usageExitCode;
    }
    if (!plan) {
        Print(L"bad command");
        return c_usageExitCode;
    }
    const int port = VelorinVdi::Common::g_cfgParams->m_velKeyValueSrvPort;
    int exitCode = 1;
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WsTest");
        iCore::ThreadRunnerFunc runner(profile,
                                       [&](iCore::MsgThread&) { new KeyValueTestClient(*plan, port, &exitCode); });
        static_cast<void>(runner.JoinThread());  // no run time-out: true once the thread has ended
    }
    return exitCode;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("KeyValueOp", RunKeyValueOp, true);

}  // namespace

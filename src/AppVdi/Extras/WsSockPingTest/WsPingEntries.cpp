// The run modes "WsSockPing" (the ping server, which starts its own client) and
// "WsSockPingClient <port>". Both read "config.init" beside the executable, when there.

#include <atomic>
#include <optional>
#include <string>

#include "AppVdi/EntrySetup.h"
#include "AppVdi/Extras/WsSockPingTest/WsPingClient.h"
#include "AppVdi/Extras/WsSockPingTest/WsPingServer.h"
#include "Utils/AppEntry.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/ServerEntryObj.h"
#include "iCore/ThreadRunnerFunc.h"

namespace AppVdi::Extras::WsPing {

namespace {

constexpr const wchar_t* c_configName = L"config.init";

// With Wait, the runner's destructor blocks until the thread has stopped by itself, so the entries
// below end when the ping does.
iCore::ThreadRunnerFuncProfile Profile() {
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WsSockPing");
    profile.m_priority = Platform::Thread::Priority::BelowNormal;
    return profile;
}

// The exit code comes from the failure function: it sets the flag on the ping's thread. The inner
// block must close before the flag is read, because only the runner's destructor guarantees that
// the thread is done with it.
int WsSockPingEntry(const Utils::ArgStringList&) {
    const VelorinVdi::Common::ServerEntryObj entry(c_configName);
    std::atomic<bool> failed{false};
    {
        iCore::ThreadRunnerFunc runner(Profile(), [&](iCore::MsgThread&) {
            // Server's default mode is ThreadOwned, so the thread destroys the object and nothing
            // here deletes it.
            new Server([&failed](const std::string&) { failed = true; });
        });
    }
    return failed ? 1 : 0;
}

// A missing, surplus or bad port gives 2. After that the result is 0 however the connection ends,
// as the client reports no outcome.
int WsSockPingClientEntry(const Utils::ArgStringList& args) {
    const std::optional<int> port = args.size() == 1 ? ParsePort(args[0]) : std::nullopt;
    if (!port) {
        Utils::FmtCout::Instance().Write("usage: WsSockPingClient <port>");
        return 2;
    }
    const VelorinVdi::Common::ServerEntryObj entry(c_configName);
    // Declared after entry and so destroyed before it: the setup stays in place until the client's
    // thread has stopped.
    iCore::ThreadRunnerFunc runner(Profile(), [p = *port](iCore::MsgThread&) { new Client(p); });
    return 0;
}

const Utils::DelayInit::Functor g_ping = Utils::AppEntry::RegisterItem("WsSockPing", WsSockPingEntry, true);
const Utils::DelayInit::Functor g_pingClient =
    Utils::AppEntry::RegisterItem("WsSockPingClient", WsSockPingClientEntry, true);

}  // namespace

}  // namespace AppVdi::Extras::WsPing

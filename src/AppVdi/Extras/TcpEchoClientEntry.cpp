// The run mode "TcpClientEchoTest": checks a TCP echo peer on this machine (the endpoint
// side's echo server, or any echo service).
//     velorin-vdi /entry TcpClientEchoTest <port>
// Connects to 127.0.0.1:<port>, sends one text a second after the connection is up and
// expects it back. Exit code 0 after "got echo!"; 1 after a socket error (nothing listens,
// the peer closed) or bytes other than the text; 2 for a bad port; -1 without exactly one
// parameter ("specify server_port arg!").

#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "AppVdi/EntrySetup.h"
#include "AppVdi/Extras/TcpEchoClient.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "iCore/ThreadRunnerFunc.h"

namespace AppVdi::Extras {

namespace {

int TcpClientEchoEntry(const Utils::ArgStringList& args) {
    if (args.size() != 1) {
        Utils::FmtCout::Instance().Write(std::string("specify server_port arg!"));
        return -1;
    }
    const std::optional<int> port = ParsePort(args.front());
    if (!port) {
        Utils::FmtCout::Instance().Write(fmt::format("error: bad port '{}' (a number, 1..65535)", args.front()));
        return 2;
    }
    const EntrySetup entry(L"config.ini");
    std::atomic<EchoOutcome> outcome{EchoOutcome::Running};
    {
        const iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "TcpCli");
        // Waits, without a limit, until the check has stopped the thread.
        iCore::ThreadRunnerFunc runner(profile, [&outcome, p = *port](iCore::MsgThread&) { new ClientTest(p, outcome); });
    }
    return outcome == EchoOutcome::Echoed ? 0 : 1;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("TcpClientEchoTest", TcpClientEchoEntry, true);

}  // namespace

}  // namespace AppVdi::Extras

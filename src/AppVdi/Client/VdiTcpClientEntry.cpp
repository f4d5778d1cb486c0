// The run mode "VdiTcpClient [<host>:<port>]": the endpoint side on its own, connected to
// the host's media-bridge-control server at that address (else VelVdiCliTcpServer). An end
// by a failure (the server not reached, the media process ended) says why and exits 1.

#include <optional>
#include <string>

#include "AppVdi/Client/TcpClientEntry.h"

#include "AppVdi/Client/ClientAddresses.h"
#include "AppVdi/Client/CreateClient.h"
#include "Utils/AppEntry.h"
#include "Utils/FmtCout.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ServerEntryObj.h"

namespace AppVdi::Client {

int VdiTcpClientEntry(const Utils::ArgStringList& args) {
    const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
    using VelorinVdi::Common::CfgParams;
    const auto addr = ServerAddr(args.empty() ? std::nullopt : std::optional<std::string>(args.front()),
                                 VelorinVdi::Common::g_cfgParams.Get(&CfgParams::m_velVdiCliTcpServer));
    if (!addr) {
        Utils::FmtCout::Instance().Write("VdiTcpClient: no server address: name <host>:<port> or set VelVdiCliTcpServer");
        return 1;
    }
    // Set on the client's thread; read once that thread has ended.
    std::optional<std::string> failure;
    VdiClientParams params(*addr, nullptr, true);
    params.m_failureFn = [&failure](const std::string& reason) { failure = reason; };
    CreateClient(false, params).reset();  // returns once the client has ended
    if (!failure) return 0;
    Utils::FmtCout::Instance().Write("VdiTcpClient ended by a failure: " + *failure);
    return 1;
}

namespace {

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("VdiTcpClient", VdiTcpClientEntry, true);

}  // namespace

}  // namespace AppVdi::Client

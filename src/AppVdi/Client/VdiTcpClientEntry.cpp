// The run mode "VdiTcpClient [<host>:<port>]": the endpoint side on its own, connected to
// the host's media-bridge-control server at that address (else VelVdiCliTcpServer).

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
    CreateClient(false, VdiClientParams(*addr, nullptr, true)).reset();  // returns once the client has ended
    return 0;
}

namespace {

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("VdiTcpClient", VdiTcpClientEntry, true);

}  // namespace

}  // namespace AppVdi::Client

/*
 * Serves the commands "add" and "dir" through one ExtCmdHandler, which logs under this object's
 * log and listens on a port derived from the configured listen port.
 */
#include "VelorinVdi/ExtCmd/CmdTestServer.h"

#include "ObLogV2/ObLogRootV2.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ListenPorts.h"
#include "VelorinVdi/ExtCmd/TestCommands.h"

namespace VelorinVdi::ExtCmd {

CmdTestServer::CmdTestServer(ThreadOwnershipMode mode)
    : iCore::MsgObject(mode),
      m_log(ObLog::Root(), "CmdHandler", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_handler(std::make_unique<ExtCmdHandler>(m_log,
                                                Common::ExtCmdPort(Common::g_cfgParams->m_velVdiWebSocketListenPort))) {
    m_handler->RegisterCommand(L"add", &CmdAdd);
    m_handler->RegisterCommand(L"dir", &CmdDir);
}

// The handler ends here, while the log it was given still exists.
CmdTestServer::~CmdTestServer() { m_handler.reset(); }

}  // namespace VelorinVdi::ExtCmd

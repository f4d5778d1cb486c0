#pragma once

// The external-command test server: a handler on the configured port + 5 with the commands
// "add" and "dir". A message object of the thread that makes it.

#include <memory>

#include "ObLogV2/ObLogNodeV2.h"
#include "VelorinVdi/ExtCmd/ExtCmdHandler.h"
#include "iCore/MsgObject.h"

namespace VelorinVdi::ExtCmd {

class CmdTestServer : public iCore::MsgObject {
public:
    // Throws when the configured listen port is no port. ThreadOwned: the thread destroys it
    // at its stop; NotOwned: its owner does, on the thread.
    explicit CmdTestServer(ThreadOwnershipMode mode);
    ~CmdTestServer() override;

private:
    ObLogV2::Log m_log;
    std::unique_ptr<ExtCmdHandler> m_handler;
};

}  // namespace VelorinVdi::ExtCmd

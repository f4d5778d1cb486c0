#pragma once

// The external-command port: a WebSocket server of its own on which every received text is
// one command line. The first word names a command that the owner registered, the others are
// its arguments; a known command is answered with one text (its result, "OK" for an empty
// one, or the message of what it threw), an empty line or an unknown name with none. Lives on
// its owner's message thread and runs the commands there, one at a time.
//
//     ExtCmdHandler handler(log, ExtCmdPort(g_cfgParams->m_velVdiWebSocketListenPort));
//     handler.RegisterCommand(L"add", [](const ExtCmdHandler::Args& args) { ... return sum; });

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>

#include "ObLogV2/ObLogNodeV2.h"
#include "Utils/IBasicInterface.h"
#include "Utils/NotificationHandle.h"
#include "VelorinVdi/Common/IWsTransp.h"

namespace VelorinVdi::ExtCmd {

class ExtCmdHandler : public Utils::IBasicInterface, boost::noncopyable {
public:
    using Args = std::vector<std::wstring>;
    // The argument words in, the reply out; may throw.
    using CommandFn = boost::function<std::wstring(const Args&)>;
    // Makes the transport, its log node under the given one.
    using TranspFactory = std::function<std::unique_ptr<Common::IWsTransp>(ObLogV2::Log&)>;

    // Listens on port alone (a WebSocket server transport with no fallback port and no
    // reconnect window: a reply goes to its sender or nowhere).
    ExtCmdHandler(const ObLogV2::Log& owner, int port);
    // On a transport of the caller's making.
    ExtCmdHandler(const ObLogV2::Log& owner, const TranspFactory& makeTransp);
    ~ExtCmdHandler() override;

    // An empty function or a name registered before is a fatal assertion.
    void RegisterCommand(const std::wstring& name, const CommandFn& fn);

    // Runs one command line and sends its reply, if it has one (see above).
    void ExecuteCommandLine(const std::wstring& text);

private:
    struct Command {
        std::wstring m_name;
        CommandFn m_fn;
    };

    // Names match exactly (case-sensitive); null when none does.
    const Command* Find(const std::wstring& name) const;
    void OnTranspEvent(const Common::IWsTransp::Event& ev);

    ObLogV2::Log m_log;
    std::vector<Command> m_commands;
    std::unique_ptr<Common::IWsTransp> m_transp;
    Utils::NotificationHandle m_handle;
};

}  // namespace VelorinVdi::ExtCmd

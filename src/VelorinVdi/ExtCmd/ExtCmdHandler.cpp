/*
 * Runs commands that arrive as text over a transport and answers over the same transport. A data
 * event leads to ExecuteCommandLine, which splits the text, looks up the first word among the
 * registered commands and calls the match with the other words. The sender gets the command's
 * result or the message of its exception; a text without words or with an unknown name is only
 * logged. The subscription begins in the constructor, so a command is found only for texts handled
 * after its registration.
 */
#include "VelorinVdi/ExtCmd/ExtCmdHandler.h"

#include <cxxabi.h>

#include <boost/algorithm/string/join.hpp>

#include "ESS/Assert.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/WsTranspSrv.h"
#include "VelorinVdi/ExtCmd/CmdLineWords.h"

namespace VelorinVdi::ExtCmd {

ExtCmdHandler::ExtCmdHandler(const ObLogV2::Log& owner, int port)
    : ExtCmdHandler(owner, [port](ObLogV2::Log& log) -> std::unique_ptr<Common::IWsTransp> {
          auto srv = std::make_unique<Common::WsTranspSrv>(log, Common::PortSet{{port}});
          // Each sender is a conversation of its own: a reply held for one that went away
          // would reach the next sender as its result.
          srv->SetReconnWindowSource([] { return 0; });
          return srv;
      }) {}

// The factory receives m_log, so the log has to be constructed before the transport.
ExtCmdHandler::ExtCmdHandler(const ObLogV2::Log& owner, const TranspFactory& makeTransp)
    : m_log(owner, "ExtCmd", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_transp(ESS_CHECKED_CALL(makeTransp, m_log)) {
    ESS_ASSERT(m_transp);
    m_handle = m_transp->Subscribe([this](Common::IWsTransp::Event ev) { OnTranspEvent(ev); });
}

// Unsubscribing comes first, so that the transport's end sends no event into a half-destroyed
// handler.
ExtCmdHandler::~ExtCmdHandler() {
    m_handle = {};
    m_transp.reset();
}

void ExtCmdHandler::RegisterCommand(const std::wstring& name, const CommandFn& fn) {
    const CommandFn& handler = fn;
    ESS_ASSERT(handler);
    if (Find(name) != nullptr) ESS_HALT(L"command '" + name + L"' is registered already");
    m_commands.push_back({name, fn});
}

// The match is exact: with "add" registered, "Add" finds nothing.
const ExtCmdHandler::Command* ExtCmdHandler::Find(const std::wstring& name) const {
    for (const Command& command : m_commands) {
        if (command.m_name == name) return &command;
    }
    return nullptr;
}

void ExtCmdHandler::OnTranspEvent(const Common::IWsTransp::Event& ev) {
    if (const auto* data = boost::get<Common::IWsTransp::EvData>(&ev)) ExecuteCommandLine(data->Text());
}

void ExtCmdHandler::ExecuteCommandLine(const std::wstring& text) {
    const std::vector<std::wstring> words = CmdLineWords(text);
    if (words.empty()) {
        m_log.Add(ObLogV2::TagWarning(), "bad command line");
        return;
    }
    // For "add 1 2" the name is "add" and the arguments are "1" and "2". A leading blank makes the
    // first word empty, so " add 1" does not find "add".
    const Command* command = Find(words.front());
    if (command == nullptr) {
        m_log.Add(ObLogV2::TagWarning(), L"Can't find command '{}'", words.front());
        return;
    }
    const Args args(words.begin() + 1, words.end());
    m_log.Add(ObLogV2::TagInfo(), L"executing {}({})", command->m_name, boost::algorithm::join(args, L", "));

    std::wstring reply;
    // Nothing a command throws may end the owner's thread: the client gets the message and
    // the port stays usable.
    try {
        reply = command->m_fn(args);
        // A command without output still gets a visible answer.
        if (reply.empty()) reply = L"OK";
        m_log.Add(ObLogV2::TagInfo(), L"result: {}", reply);
    } catch (const std::exception& e) {
        const Utils::ExceptionInfo info(e);
        m_log.Add(ObLogV2::TagWarning(), L"command '{}' failed: {}", text, info.ToString());
        // The sender gets just the message text; the log line has the command line and the
        // exception's full description.
        reply = info.m_messageText;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must go on unwinding
    } catch (...) {
        reply = L"unknown exception";
        m_log.Add(ObLogV2::TagWarning(), L"command '{}' failed: {}", text, reply);
    }
    m_transp->Send(reply);
}

}  // namespace VelorinVdi::ExtCmd

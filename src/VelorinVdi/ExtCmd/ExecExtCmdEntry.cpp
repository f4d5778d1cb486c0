// The run mode "ExecExtCmd": sends one command line to an external-command port and prints
// the reply.
//     velorin-vdi /entry ExecExtCmd [SelfHosted] [port] commandName [args...]
// Exit code 0 after "Result: ..."; 1 after "Error: ...", a connection that ends without a
// reply or no reply within the time-out; 2 for a bad parameter list (the usage text).

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppUtils/AppSetupInstance.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ListenPorts.h"
#include "VelorinVdi/Common/WsTranspClient.h"
#include "VelorinVdi/ExtCmd/CmdTestServer.h"
#include "VelorinVdi/ExtCmd/SendCmdArgs.h"
#include "iCore/ThreadRunnerFunc.h"

namespace VelorinVdi::ExtCmd {

namespace {

constexpr int c_replyTimeoutMs = 10000;
// Tests of a server that never answers shorten the wait with this variable.
constexpr const char* c_timeoutVariable = "VDI_EXT_CMD_TIMEOUT_MS";

// Finish sets it and ExecExtCmd returns it. It stands at 1 beforehand, so a run that ends without
// Finish counts as failed.
std::atomic<int> g_exitCode{1};

// Only a positive whole number overrides the default: "250" gives 250 ms, while "0" and "-5" leave
// it at 10000 ms.
int ReplyTimeoutMs() {
    const char* text = std::getenv(c_timeoutVariable);
    if (text == nullptr) return c_replyTimeoutMs;
    const std::optional<int> value = LexicalCastOpt<int>(std::string(text));
    return value && *value > 0 ? *value : c_replyTimeoutMs;
}

class SendCmdClient : public iCore::MsgObject {
public:
    // Both timers start here, so the time-out also covers the 100 ms before Connect and the
    // connecting itself. With a time-out of 50 ms, it is due before Connect.
    SendCmdClient(bool selfHosted, int port, const std::wstring& cmdLine)
        : iCore::MsgObject(NotOwned),  // the runner's destroy list has it
          m_selfHosted(selfHosted),
          m_port(port),
          m_cmdLine(cmdLine),
          m_log(ObLog::Root(), "SendCmd", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid) {
        if (m_selfHosted) m_testServer = std::make_unique<CmdTestServer>(NotOwned);
        RunDelayed([this] { Connect(); }, 100, false);
        const int timeoutMs = ReplyTimeoutMs();
        RunDelayed([this, timeoutMs] { Finish(1, L"Error: no reply within " + std::to_wstring(timeoutMs) + L" ms"); },
                   timeoutMs, false);
    }

    // The subscription goes first, so that no event reaches OnTranspEvent while the members are
    // torn down; the client's transport then goes before the server it may be connected to.
    ~SendCmdClient() override {
        m_handle = {};
        m_transp.reset();
        m_testServer.reset();
    }

private:
    void Connect() {
        m_transp = std::make_unique<Common::WsTranspClient>(m_log, m_port, true);
        m_handle = m_transp->Subscribe([this](Common::IWsTransp::Event ev) { OnTranspEvent(ev); });
    }

    void OnTranspEvent(const Common::IWsTransp::Event& ev) {
        if (const auto* error = boost::get<Common::IWsTransp::EvError>(&ev)) {
            Finish(1, L"Error: " + error->text);
        } else if (const auto* state = boost::get<Common::IWsTransp::EvState>(&ev)) {
            if (state->connected) {
                // The command line is sent from a message of its own, after the transport's
                // callback has returned.
                PostLambda([this] {
                    if (m_transp) m_transp->Send(m_cmdLine);
                });
            } else {
                // A connection that ends before a reply gives exit code 1 and prints nothing.
                // After a reply or an error this call changes nothing, since Finish has already
                // run.
                Finish(1, L"");
            }
        } else if (const auto* data = boost::get<Common::IWsTransp::EvData>(&ev)) {
            // Whatever text comes back counts as success. ExtCmdHandler also sends the message of
            // a failed command as plain text, so exit code 0 tells that a reply came, not that the
            // command worked.
            Finish(0, L"Result: " + data->Text());
        }
    }

    // The first ending counts.
    void Finish(int exitCode, const std::wstring& line) {
        // A disconnect or the time-out may still follow the reply; without this check it would
        // turn exit code 0 into 1.
        if (m_finished) return;
        m_finished = true;
        if (!line.empty()) Utils::FmtCout::Instance().Write(line);
        g_exitCode = exitCode;
        // The stop is posted, so the callback that led here returns before the thread is told to
        // stop.
        PostLambda([this] { getMsgThread().Stop(); });
    }

    const bool m_selfHosted;
    const int m_port;
    const std::wstring m_cmdLine;
    ObLogV2::Log m_log;
    std::unique_ptr<CmdTestServer> m_testServer;
    std::unique_ptr<Common::IWsTransp> m_transp;
    Utils::NotificationHandle m_handle;
    bool m_finished = false;
};

int ExecExtCmd(const Utils::ArgStringList& params) {
    AppUtils::AppSetupInit({});
    std::vector<std::wstring> words;
    for (const std::string& param : params) words.push_back(Utils::AnsiToWide(param));
    // The default port is passed as a function, so the configuration is read for it only if the
    // parser calls it.
    const SendCmdArgs args =
        ParseSendCmdArgs(words, [] { return Common::ExtCmdPort(Common::g_cfgParams->m_velVdiWebSocketListenPort); });
    if (!args.m_ok) {
        if (!args.m_error.empty()) Utils::FmtCout::Instance().Write(L"Error: " + args.m_error);
        Utils::FmtCout::Instance().Write(std::string(c_sendCmdUsage));
        return 2;
    }
    // Set again for each run, so the result of an earlier call in the same process cannot remain.
    g_exitCode = 1;
    iCore::RunThreadWithObject<SendCmdClient>("SendCmd", args.m_selfHosted, args.m_port, args.m_line);
    return g_exitCode;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("ExecExtCmd", ExecExtCmd, true);

}  // namespace

}  // namespace VelorinVdi::ExtCmd

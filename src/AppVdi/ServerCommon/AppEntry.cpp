// The run mode "app", the program's default: what the parameters make of this process
// (AppArgs.h) and the per-user VDI server's set-up around its run.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "AppUtils/AppBuildInfo.h"
#include "AppUtils/TempLogFile.h"
#include "AppVdi/Client/TcpClientEntry.h"
#include "AppVdi/ServerCommon/AppArgs.h"
#include "AppVdi/ServerCommon/UserExitCodes.h"
#include "AppVdi/ServerCommon/VdiServer.h"
#include "AppVdi/WinService/ServiceEntry.h"
#include "AppVdi/WinService/ServiceServerCheck.h"
#include "AppVdi/WinService/UserSpawn.h"
#include "ESS/Raise.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/WebSockStats.h"
#include "Platform/Console.h"
#include "Platform/LinuxImpl/RuntimeFolder.h"
#include "Platform/NamedEvent.h"
#include "Utils/AppEntry.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdpShim/ChannelLibrary.h"
#include "VelorinVdi/Common/AppInstance.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ServerEntryObj.h"
#include "VelorinVdi/Common/WsTranspClient.h"

namespace AppVdi::ServerCommon {

namespace {

using VelorinVdi::Common::CfgParams;
using VelorinVdi::Common::g_cfgParams;

constexpr int c_wrongParams = -1;
constexpr int c_failed = 1;
// A second server of the account cannot start: as any other start-up failure.
constexpr int c_otherInstance = Utils::AppEntry::c_startErrorExitCode;

void Print(const char* text) { Utils::FmtCout::Instance().Write(text); }

// Runs the server until it stops itself; the configuration must be loaded. The exit code:
// 0 when it ended as asked, 1 after a failure (its reason printed), 2 when another server
// of the account runs; one before it could serve is a StartError.
int RunServer(VdiServerParams params) {
    // The VDI section decides how the channel is opened and whether this session is served.
    try {
        VdiApi::Server::ApplyVdiCfgSettings();
    } catch (const VdpShim::ChannelLibraryError& e) {
        ESS_THROW(Utils::AppEntry::StartError, e.Text());
    }
    params.m_tcpListenPort = g_cfgParams.Get(&CfgParams::m_velVdiSrvTcpListenPort);
    // Set on the server's thread, read once it has ended.
    std::optional<std::string> startFailure;
    std::optional<std::string> failure;
    bool otherInstance = false;
    params.m_startFailedFn = [&startFailure](const std::string& reason) { startFailure = reason; };
    params.m_failedFn = [&failure](const std::string& reason) { failure = reason; };
    params.m_otherInstanceFn = [&otherInstance] { otherInstance = true; };
    Platform::OpenConsole();
    CreateServer(false, params).reset();
    if (startFailure) ESS_THROW(Utils::AppEntry::StartError, Utils::Utf8ToWide(*startFailure));
    if (otherInstance) return c_otherInstance;  // it said so
    if (!failure) return 0;
    if (params.m_console) Print(("Ended by a failure: " + *failure).c_str());
    return c_failed;
}

int UserMode(const Utils::ArgStringList& args) {
    const std::optional<int> port = UserModePort(args);
    if (!port) {
        Print("specify port to connect");
        return c_wrongParams;
    }
    const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
    VdiServerParams params;
    // Set on the server's thread, read once it has ended: a connection back that the service
    // refused, or that never reached it, is said by the exit code, which the service tells.
    auto neverConnected = std::make_shared<std::optional<int>>();
    // The service's own connection, handed at the start: taken at once (close-on-exec), so
    // that the media process this one starts never holds it.
    std::shared_ptr<Platform::UniqueFd> handed;
    if (UserModeHandedConnection(args)) {
        const int fd = WinService::c_handedConnectionFd;
        // Not open: the connection fails at once (a bad descriptor), as one that never reached
        // the service, and the exit code says so.
        handed = std::make_shared<Platform::UniqueFd>(::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 ? fd : -1);
    }
    params.m_wsTranspFactory = [port = *port, neverConnected, handed](ObLogV2::Log& log) {
        // The service closing its end ends this process. No stall limit on this link: the
        // service stops reading an account's user processes while the account's relay bytes
        // are spent, for as long as its desktop applications take to read their answers, and
        // its own limits end a session that stalls for good.
        ObWebSock::WebSockOptions options(port);
        options.m_stallLimit = std::chrono::milliseconds(0);
        // Any account may listen on the port while the service does not: nothing of ours goes
        // to a listener that is not the service's (the process ends as one that did not reach it).
        // A handed connection has no listener to tell: the process that started this one made it.
        if (handed) {
            options.m_connected = handed;
        } else {
            options.m_serverCheck = WinService::ServiceServerCheck(static_cast<std::uint32_t>(::geteuid()));
        }
        auto client = std::make_unique<VelorinVdi::Common::WsTranspClient>(log, options, true);
        // The service bounds what a desktop application sends ahead by what this process has
        // taken on, never by what its far side's messages seem to answer.
        client->ReportFramesTaken();
        client->OnNeverConnected([neverConnected](int refusedStatus) { *neverConnected = refusedStatus; });
        return client;
    };
    // No external-command port: the configured one belongs to the account's main job, and
    // every user process of the host would ask for the same.
    params.m_console = false;
    const int exitCode = RunServer(params);
    static_cast<void>(ObWebSock::WebSockStats());  // the snapshot, not logged
    if (exitCode == 0 && *neverConnected) return UserExitCodeForRefusal(**neverConnected);
    return exitCode;
}

int ServerMode(const ServerCall& call) {
    const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
    VdiServerParams params;
    const std::string& configured = g_cfgParams->m_velVdiWebSocketListenPort;
    params.m_ports = call.m_port ? std::vector<int>{*call.m_port} : ConfiguredListenPorts(configured);
    params.m_extCmdPort = ServedExtCmdPort(call, configured);
    params.m_singleInstance = true;
    const int exitCode = RunServer(params);
    if (!g_cfgParams->m_velVdiFastExit) static_cast<void>(ObWebSock::WebSockStats());
    return exitCode;
}

int RunMode(const ModeCall& call) {
    if (call.m_name == "User") return UserMode(call.m_args);
    if (call.m_name == "TcpClient") return Client::VdiTcpClientEntry(call.m_args);
    if (call.m_name == "Service") return WinService::ServiceMode();  // its parameters are ignored
    Print("can't detect correct mode!");
    return c_wrongParams;
}

// The running instance of this account, if any, polls the event and ends; this returns at
// once: 0 when one was asked, 1 when none runs.
int RequestRunningExit() {
    // A console command: what it did is on the console, and its temporary log would be one
    // more file in the temporary folder for every call.
    static_cast<void>(AppUtils::RemoveUnusedTempLogFile());
    // The event lives in the account's runtime folder: one another account took is said
    // as what it is, not met as a crash.
    if (const std::optional<std::wstring> problem = Platform::AccountRuntimeFolderProblem()) {
        ESS_THROW(Utils::AppEntry::StartError, *problem);
    }
    Platform::NamedEvent instance(VelorinVdi::Common::AppInstance::c_eventName);
    if (instance.AlreadyExisted()) {
        instance.Signal();
        Print("Exit requested!");
        return 0;
    }
    Print("Service is not running!");
    return c_failed;
}

// "--help" and "--version": the console says it all, so no temporary log stays behind.
int Tell(const std::string& text) {
    static_cast<void>(AppUtils::RemoveUnusedTempLogFile());
    Print(text.c_str());
    return 0;
}

int AppMain(const Utils::ArgStringList& args) {
    const AppCall call = ParseAppArgs(args);
    if (const auto* mode = std::get_if<ModeCall>(&call)) return RunMode(*mode);
    if (std::holds_alternative<RequestExit>(call)) return RequestRunningExit();
    if (std::holds_alternative<ShowUsage>(call)) return Tell(AppUsageText());
    if (std::holds_alternative<ShowVersion>(call)) return Tell("velorin-vdi " + AppUtils::AppBuildInfo().Version());
    return ServerMode(std::get<ServerCall>(call));
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("app", AppMain, true);

}  // namespace

}  // namespace AppVdi::ServerCommon

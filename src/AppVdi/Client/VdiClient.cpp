#include "AppVdi/Client/VdiClient.h"

#include <optional>

#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "AppVdi/Client/ClientAddresses.h"
#include "AppVdi/Client/JsMediaHandle.h"
#include "AppVdi/Client/LinkWatch.h"
#include "AppVdi/Client/VeDezavuzu.h"
#include "AppVdi/Client/VmwareClientTransp.h"
#include "AppVdi/Extras/WsSockPingTest/WsPingServer.h"
#include "AppVdi/Extras/WsTranspTcpTest.h"
#include "CrashReporterTestUtils/DoCrashJson.h"
#include "ESS/Raise.h"
#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "Platform/Console.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/Manager.h"
#include "VelorinVdi/Common/PortSet.h"
#include "VelorinVdi/Common/WsTranspSrv.h"
#include "iCoreHL/iCoreWaitLoop.h"

namespace AppVdi::Client {

namespace {

using VelorinVdi::Common::CfgParams;
using VelorinVdi::Common::g_cfgParams;

constexpr int c_keyPollMs = 1000;

ObLogV2::Log& CoutLog() {
    static ObLogV2::Log* const log =
        new ObLogV2::Log(ObLog::Instance().RootNode(), "cout", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Allow);
    return *log;
}

}  // namespace

VdiClientParams::VdiClientParams(const ObNet::HostAddr& srvAddr, VelorinVdi::Common::IWsTransp* wsTransp, bool standalone)
    : m_srvAddr(srvAddr), m_wsTransp(wsTransp), m_standalone(standalone) {
    if (m_srvAddr.IsEmpty()) {
        if (const auto addr = ServerAddr(std::nullopt, g_cfgParams.Get(&CfgParams::m_velVdiCliTcpServer))) m_srvAddr = *addr;
    }
    if (m_standalone && m_srvAddr.IsEmpty()) {
        ESS::Throw<ClientAddressError>(ESS_LOCATION, L"no server address: name <host>:<port> or set VelVdiCliTcpServer");
    }
}

VdiClient::VdiClient(const VdiClientParams& params, ThreadOwnershipMode mode)
    : iCore::MsgObject(mode),
      m_params(params),
      m_log(ObLog::Instance().RootNode(), "VdiClient", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_crash(std::make_unique<CrashReporterTestUtils::DoCrashJSON>(AppUtils::AppConfigInstance())) {
    m_waitLoop = std::make_unique<iCoreHL::iCoreWaitLoop>(iCoreHL::iCoreWaitLoopParams{
        [](const std::string& text) { ObLog::Instance().RootNode().Add(ObLogV2::TagInfo(), "{}", text); }, true, {}});
    VelorinVdi::Common::IWsTransp& wsTransp = ChooseWsTransp();
    m_manager = MakeHub(wsTransp);
    m_waitLoop->Wait(iCoreHL::GetWaitItems({.parent = m_params.m_standalone, .keyboard = false}));
    if (g_cfgParams->m_runWsPing) {
        m_log.Add(ObLogV2::TagInfo(), "WsPingTest activated");
        // Its client in this process: a copy of the program would need the debug marker.
        m_wsPing = std::make_unique<Extras::WsPing::Server>(Extras::WsPing::Server::FailureFn(), NotOwned,
                                                            Extras::WsPing::ClientPlace::InProcess);
    }
}

VdiClient::~VdiClient() = default;

VelorinVdi::Common::IWsTransp& VdiClient::ChooseWsTransp() {
    // This platform has no WebRTC-mode transport; the client goes on with the others, and the
    // shipped configuration asks for it: an Info line, not a warning on every healthy start.
    if (g_cfgParams->m_velWebRtcMode) m_log.Add(ObLogV2::TagInfo(), "WebRTC mode is not supported!");
    if (m_params.m_wsTransp != nullptr) return *m_params.m_wsTransp;
    if (const auto delayMs = g_cfgParams.Get(&CfgParams::m_velWsTcpEchoDelayMs)) {
        m_ownWsTransp = std::make_unique<Extras::WsTranspTcpTest>(m_log, *delayMs, g_cfgParams->m_velWsTcpEchoPort);
        return *m_ownWsTransp;
    }
    // In-process the key names the desktop application's port of the same process.
    ObWebSock::WebSockSrvOptions options;
    options.m_listenAddr = MediaListenAddr(
        m_params.m_standalone ? g_cfgParams.Get(&CfgParams::m_velVdiWebSocketListenPort) : std::nullopt);
    options.m_stallLimit = VelorinVdi::Common::ConfiguredStallLimit();
    auto server = std::make_unique<VelorinVdi::Common::WsTranspSrv>(m_log, options, VelorinVdi::Common::PortSet{});
    // A media process that answers each "recv" by its "id_orig" (the stand-in) says which
    // texts it handled; one that does not is read by the kernel's counts alone.
    if (g_cfgParams->m_velVdiJsAnswersById) server->PeerNamesTheTextsItAnswers();
    m_wsSubscription = server->Subscribe([this](VelorinVdi::Common::IWsTransp::Event ev) { OnWsTranspEvent(ev); });
    m_ownWsTransp = std::move(server);
    return *m_ownWsTransp;
}

std::unique_ptr<VelorinVdi::Common::Manager> VdiClient::MakeHub(VelorinVdi::Common::IWsTransp& wsTransp) {
    // In-process the key names the desktop side's ports, whose hub has the command port.
    const std::optional<int> extCmdPort =
        m_params.m_standalone ? EndpointExtCmdPort(g_cfgParams.Get(&CfgParams::m_velVdiWebSocketListenPort))
                              : std::nullopt;
    // Either end of the channel's transport (Disconnected or FatalError) is a hub error.
    return std::make_unique<VelorinVdi::Common::Manager>(VelorinVdi::Common::ManagerEnv{
        false, m_log, &wsTransp,
        [this](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) { return CreateVdiTransp(log, events); },
        // In the main job's own process its server prints the same states: log them only.
        // Before its link was ever up a standalone client has no state to show: a server
        // that cannot be reached ends it with one failure line.
        [this](const std::string& text) {
            if (m_params.m_standalone && !(m_linkWatch && !m_linkWatch->WasUp())) {
                PrintToConsole(text);
            } else {
                CoutLog().Add(ObLogV2::TagInfo(), "{}", text);
            }
        },
        [this](const VelorinVdi::Common::VdiEnd&) { OnManagerError(); }, extCmdPort});
}

VelorinVdi::Common::TranspResult VdiClient::CreateVdiTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
    if (m_params.m_createTranspFn) {
        StartKeyPoll();
        return m_params.m_createTranspFn(log, events);
    }
    if (m_params.m_srvAddr.IsEmpty()) return CreateVmwareClientTransp(log, events);
    m_linkWatch = std::make_unique<LinkWatch>(events, [this] {
        InviteKey();  // before the hub's "VDI connected: true"
        PostLambda([this] { StartMediaWhenReady(); });
    });
    StartKeyPoll();
    VelorinVdi::Common::TranspResult result;
    // In-process the link is the main job's own: whatever cut it, it comes back, as the
    // channel's does. Standalone a lost link ends the client (the host ended the session).
    MediaBridgeControl::TcpLinkOptions options;
    options.m_reconnect = !m_params.m_standalone;
    options.m_stallLimit = VelorinVdi::Common::ConfiguredStallLimit();
    result.m_transp = boost::shared_ptr<MediaBridgeControl::IMbcTransp>(
        MediaBridgeControl::CreateTcpTransp(log, m_params.m_srvAddr, *m_linkWatch, options).release());
    m_linkWatch->Watch(result.m_transp.get());
    return result;
}

void VdiClient::StartKeyPoll() {
    if (!m_params.m_standalone) return;  // the main job's server reads the keys of its process
    // Over TCP the invitation waits for the link: a client that fails to reach its server
    // prints only why.
    if (!m_linkWatch) InviteKey();
    PostLambda([this] {
        RunDelayed(
            [this] {
                if (Platform::GetKeyNoWait() > 0) getMsgThread().Stop();
            },
            c_keyPollMs, true);
    });
}

void VdiClient::InviteKey() {
    if (!m_params.m_standalone || m_invited) return;
    m_invited = true;
    PrintToConsole("Press any key for exit...");
}

void VdiClient::PrintToConsole(const std::string& text) {
    Utils::FmtCout::Instance().Write(text);
    CoutLog().Add(ObLogV2::TagInfo(), "{}", text);
}

void VdiClient::OnManagerError() {
    if (!m_params.m_standalone) return;
    // A link that never came up is a server this client could not reach: a failure, not the
    // host's end of a session.
    if (m_linkWatch && !m_linkWatch->WasUp()) {
        EndByFailure("the server " + m_params.m_srvAddr.ToString() +
                     " cannot be reached: " + Utils::WideToUtf8(m_linkWatch->StateText()));
        return;
    }
    m_log.Add(ObLogV2::TagWarning(), "Exiting by error in manager");
    m_waitLoop->Break(iCoreHL::WaitEventType::RequestExit);
}

void VdiClient::EndByFailure(const std::string& reason) {
    if (m_failed) return;
    m_failed = true;
    m_log.Add(ObLogV2::TagError(), "ending by a failure: {}", reason);
    if (m_params.m_failureFn) m_params.m_failureFn(reason);
    // In a server's process the server ends it, once it has told its desktop application why.
    if (m_params.m_failureFn && !m_params.m_standalone) return;
    m_waitLoop->Break(iCoreHL::WaitEventType::RequestExit);
}

void VdiClient::OnWsTranspEvent(const VelorinVdi::Common::IWsTransp::Event& event) {
    const auto* listening = boost::get<VelorinVdi::Common::IWsTransp::EvStartListening>(&event);
    if (listening == nullptr) return;  // the hub's leg takes the others
    m_mediaPort = listening->addr.port;
    StartMediaWhenReady();
}

// The media process starts once its server listens and the link to the host has come up:
// against a host that refuses or cannot be found there is nothing for it to serve, and a
// process started only to lose its server at once would add its own lines to the failure.
// Once started it is relaunched after its errors, never started again by a new link.
void VdiClient::StartMediaWhenReady() {
    if (m_mediaStarted || m_mediaPort < 0) return;
    if (m_linkWatch && !m_linkWatch->WasUp()) return;
    m_mediaStarted = true;
    RestartJsMedia(m_mediaPort);
}

void VdiClient::RestartJsMedia(int port) {
    m_jsMedia.reset();
    JsMediaSettings settings = JsMediaSettings::FromConfig();
    settings.m_launch.m_sharedStreams = m_params.m_mediaSharesStreams;
    m_jsMedia = std::make_unique<JsMediaHandle>(
        JsMediaHandleParams{m_log, port, [this](const std::wstring& error) { OnJsMediaError(error); }, settings});
}

void VdiClient::Ending(const std::string& reason) {
    if (m_ending) return;
    m_ending = true;
    if (!m_failed) m_manager->LocalPeerLost(L"the bridge is ending: " + Utils::Utf8ToWide(reason));
    if (m_jsMedia) m_jsMedia->ExpectEnd();
    if (!m_ownWsTransp) return;
    // What waits for a media process that went away is refused with the close.
    m_ownWsTransp->StopReceiving(reason);
    m_ownWsTransp->EndConnection(reason);
}

void VdiClient::GiveUpMedia(const std::string& reason) {
    if (m_ownWsTransp) m_ownWsTransp->GiveUpClosing(reason);
}

bool VdiClient::MediaClosing() const { return m_ownWsTransp && m_ownWsTransp->ConnectionsClosing(); }

bool VdiClient::Settled() const { return m_manager->Settled(); }

std::chrono::steady_clock::time_point VdiClient::LastMediaMessage() const { return m_manager->LastPeerMessage(); }

void VdiClient::OnJsMediaError(const std::wstring& error) {
    if (m_ending) {
        // The process ends: what the media process had is answered already.
        m_log.Add(ObLogV2::TagInfo(), L"The media process's end while the job ends: {}", error);
        return;
    }
    const bool ignore = g_cfgParams->m_velVdiJsIgnoreErrors;
    m_log.Add(ObLogV2::TagError(), L"JsMediaHandle error '{}', ignored {}", error, ignore);
    // One console line: a relaunch that fails the same way adds nothing.
    if (!m_launchErrorShown && m_jsMedia && !m_jsMedia->Launcher().LaunchError().empty()) {
        m_launchErrorShown = true;
        PrintToConsole("The media process cannot start: " + Utils::WideToUtf8(error));
    }
    // Data waits for a relaunched process; without one, its senders are told at once.
    const bool relaunch = !ignore && !m_params.m_standalone && m_relaunch.OnError();
    if (!relaunch) m_manager->LocalPeerLost(L"the media process has ended and is not relaunched: " + error);
    if (ignore) return;
    if (!relaunch) {
        const std::string what = m_params.m_standalone ? "the media process is not running: "
                                                       : "the media process failed twice within " +
                                                             std::to_string(RelaunchPolicy::c_relaunchAfterMs / 1000) +
                                                             " s: ";
        EndByFailure(what + Utils::WideToUtf8(error));
        return;
    }
    PostLambda([this] {
        m_log.Add(ObLogV2::TagInfo(), "going to relaunch JsMedia...");
        RestartJsMedia(m_mediaPort);
    });
}

}  // namespace AppVdi::Client

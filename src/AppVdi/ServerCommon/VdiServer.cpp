#include "AppVdi/ServerCommon/VdiServer.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

#include <fmt/format.h>

#include "AppUtils/AppConfig.h"
#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/CfgExtensions.h"
#include "AppVdi/Client/CreateClient.h"
#include "AppVdi/ServerCommon/ChannelWay.h"
#include "AppVdi/ServerCommon/CrashThread.h"
#include "AppVdi/ServerCommon/OwnProcessPeer.h"
#include "AppVdi/ServerCommon/VdiServerTransp.h"
#include "CrashReporterTestUtils/DoCrashJson.h"
#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ESS/Assert.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObNet/HostAddr.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "Platform/Console.h"
#include "Platform/LinuxImpl/WmQuitTracker.h"
#include "Utils/FmtCout.h"
#include "Utils/NotificationHandle.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/AppInstance.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/Manager.h"
#include "VelorinVdi/Common/PortSet.h"
#include "VelorinVdi/Common/WsTranspSrv.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgObjectPostProvider.h"
#include "iCore/ThreadRunnerFunc.h"

namespace AppVdi::ServerCommon {

namespace {

// Read by exact name below.
const AppUtils::RawCfgKey g_crashAfterKey("VdiSrvCrashAfterMs");

using VelorinVdi::Common::CfgParams;
using VelorinVdi::Common::g_cfgParams;

constexpr int c_keyPollMs = 1000;
// A failure waits for our own connection to its desktop application (a user process's to its
// service) at most this long to tell it, in steps of c_failureTellPollMs.
constexpr int c_failureTellPollMs = 50;
constexpr int c_failureTellPolls = 100;
// ... and, once told, stays this long before it closes that connection.
constexpr int c_failureLingerMs = 3000;
// An end answers what the server has read before its close frame: it waits, in steps of
// c_endPollMs, until both hubs are settled and the media process (in this process) has sent
// nothing for c_endQuietMs, at most c_endAnswersMaxMs; then it waits for the close frame to
// be taken (a desktop application that takes nothing for the stall limit is cut sooner), at
// most c_endCloseMaxMs.
constexpr int c_endPollMs = 20;
constexpr int c_endQuietMs = 300;
constexpr int c_endAnswersMaxMs = 5000;
// A media process still closing then is given up, and its refusals get at most this long.
constexpr int c_endGivenUpMaxMs = 2000;
constexpr int c_endCloseMaxMs = 40000;
// A user process then waits this long at most for the service's answer to its close frame:
// it ends with that answer (its connection's end stops its thread). Ending at once would
// leave the service's last bytes unread, and the kernel would reset the connection, the
// close frame that names the failure with it.
constexpr int c_failureCloseWaitMs = 5000;

// "127.0.0.1:10120 is in use" (one port; several: each address, "are in use"), or why the
// listener could not open them.
std::string ListenFailureText(const std::vector<int>& ports, const std::wstring& error) {
    std::string addrs;
    for (const int port : ports) {
        addrs += (addrs.empty() ? "" : ", ") + std::string("127.0.0.1:") + std::to_string(port);
    }
    const std::string text = Utils::WideToUtf8(error);
    if (text.find("in use") != std::string::npos) return addrs + (ports.size() == 1 ? " is in use" : " are in use");
    return addrs + " cannot be opened: " + text;
}

class VdiServer : public iCore::MsgObject {
public:
    explicit VdiServer(const VdiServerParams& params)
        : iCore::MsgObject(ThreadOwned),
          m_params(params),
          m_crashThread(CreateCrashThread(AppUtils::AppConfigInstance().GetRawValue("VdiSrvCrashAfterMs"))),
          m_log(ObLog::Instance().RootNode(), "VdiSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Allow),
          m_crash(std::make_unique<CrashReporterTestUtils::DoCrashJSON>(AppUtils::AppConfigInstance())) {
        // Before anything listens or starts: a second server of the account opens no port
        // and launches no media process of its own.
        if (OtherInstanceRuns()) return;
        // A quit signal ends the server as a key does; without it they would kill the
        // process with the media process and the hub's peers left behind. The instance
        // guard, when there is one, hears it already.
        if (!m_instance) m_quitTracker = Win32::CreateWmQuitTracker([this] { OnQuitSignal(); });
        if (g_cfgParams->m_velVdiFastExit) PostLambda([this] { getMsgThread().Stop(); });
        if (m_params.m_wsTranspFactory) {
            m_wsTransp = m_params.m_wsTranspFactory(m_log);
            PostLambda([this] { Serve(); });
            return;
        }
        const VelorinVdi::Common::PortSet ports{m_params.m_ports};
        ObWebSock::WebSockSrvOptions options;
        options.m_listenAddr = ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, ports.First());
        options.m_stallLimit = VelorinVdi::Common::ConfiguredStallLimit();
        auto server = std::make_unique<VelorinVdi::Common::WsTranspSrv>(m_log, options, ports.Rest());
        m_wsTransp = std::move(server);
        m_wsSubscription =
            m_wsTransp->Subscribe([this](VelorinVdi::Common::IWsTransp::Event ev) { OnListenerEvent(ev); });
    }

    ~VdiServer() override {
        m_quitTracker.reset();  // joins: its callback never sees a server half gone
        m_end.reset();
        m_client.reset();
        m_hub.reset();
        m_wsSubscription.Reset();
        m_instance.reset();
        m_crash.reset();
        m_wsTransp.reset();
        m_crashThread.reset();
    }

    VdiServer(const VdiServer&) = delete;
    VdiServer& operator=(const VdiServer&) = delete;

private:
    void LogAndPrint(const std::string& text) {
        m_log.Add(ObLogV2::TagInfo(), "{}", text);
        if (m_params.m_console) Utils::FmtCout::Instance().Write(text);
    }

    // Once the desktop application can connect: the hub with its channel and its command
    // port, and the console's invitation to end it.
    void Serve() {
        boost::function<void(const std::string&)> print;
        if (m_params.m_console) print = [](const std::string& text) { PrintTimestamped(Utils::AnsiToWide(text)); };
        m_hub = std::make_unique<VelorinVdi::Common::Manager>(VelorinVdi::Common::ManagerEnv{
            true, m_log, m_wsTransp.get(),
            [this](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) { return CreateVchTransp(log, events); },
            print, {}, m_params.m_extCmdPort});
        m_hub->SetExitFn([this](const std::string& reason) {
            if (ClaimEnd()) End(reason);
        });
        if (!m_params.m_console) return;
        // Port 0 (the system's pick) included: the console says where to connect.
        if (m_listenPort >= 0) {
            PrintTimestamped(L"desktop applications connect to ws://127.0.0.1:" + std::to_wstring(m_listenPort));
        }
        PrintTimestamped(L"press any key for exit...");
        RunDelayed([this] { ExitOnKeyPress(); }, c_keyPollMs, true);
    }

    void ExitOnKeyPress() {
        if (Platform::GetKeyNoWait() <= 0) return;
        if (!ClaimEnd()) return;
        LogAndPrint("going to exit by key press...");
        End("exit by key press");
    }

    // The first way of ending that comes says why, once: one reason to the desktop
    // application and one console line, whichever came second.
    bool ClaimEnd() { return !m_ending.exchange(true); }

    // Every end of the server goes through here: the server stops reading the desktop
    // application, answers what it has read, and the application hears why (a close frame,
    // 1001) behind those answers instead of a dropped connection; the thread stops once the
    // close frame is taken. The first end wins.
    void End(const std::string& reason) {
        if (m_end) return;
        m_end.emplace(EndState{reason, Clock::now(), std::nullopt, std::nullopt, std::nullopt});
        m_log.Add(ObLogV2::TagInfo(), "ending ({}): answering what was read", reason);
        if (!m_wsTransp) {
            getMsgThread().Stop();
            return;
        }
        m_wsTransp->StopReceiving(reason);
        EndStep();
    }

    // One step of the end, every c_endPollMs until the thread stops: the answers, then (with
    // an endpoint side in this process) the media process's close and the refusals of what
    // still waits there, then the desktop application's close frame.
    void EndStep() {
        const Clock::time_point now = Clock::now();
        const auto since = [now](Clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
        };
        if (!m_end->m_closing) {
            // A media process that is there has answered what it got once it goes quiet. Once
            // told of the end, the endpoint side refuses what still waits there and what its
            // media connection had not handled when it ended: those refusals cross the link
            // within the quiet time. One given up has as long again from then.
            const bool quiet =
                !m_client ||
                (m_end->m_mediaGivenUp    ? since(*m_end->m_mediaGivenUp) >= c_endQuietMs
                 : m_end->m_clientEnding ? since(*m_end->m_clientEnding) >= c_endQuietMs
                                         : m_client->Failed() || since(m_client->LastMediaMessage()) >= c_endQuietMs);
            const bool settled = (!m_hub || m_hub->Settled()) &&
                                 (!m_client || (m_client->Settled() && !m_client->MediaClosing()));
            const bool late = since(m_end->m_since) >= c_endAnswersMaxMs;
            if (m_client && !m_end->m_clientEnding && ((settled && quiet) || m_client->Failed() || late)) {
                m_end->m_clientEnding = now;
                m_client->Ending(m_end->m_reason);
                if (!late) return RunEndStepAfter();
            }
            if (m_client && late && !m_end->m_mediaGivenUp && !(settled && quiet)) {
                // A media process that neither answers nor fails (stopped, say) is waited for
                // no longer: what it was not seen to handle is refused now, ahead of the close
                // frame, rather than when its connection fails after it.
                m_end->m_mediaGivenUp = now;
                m_client->GiveUpMedia(m_end->m_reason);
                return RunEndStepAfter();
            }
            const bool overdue =
                late && (!m_end->m_mediaGivenUp || since(*m_end->m_mediaGivenUp) >= c_endGivenUpMaxMs);
            if (!(settled && quiet) && !overdue) return RunEndStepAfter();
            if (!(settled && quiet)) {
                m_log.Add(ObLogV2::TagWarning(), "ending: not every answer came within {} ms", c_endAnswersMaxMs);
            }
            m_end->m_closing = now;
            m_wsTransp->EndConnection(m_end->m_reason);
        }
        const bool closing = m_wsTransp->ConnectionsClosing() || (m_client && m_client->MediaClosing());
        if (closing && since(*m_end->m_closing) < c_endCloseMaxMs) return RunEndStepAfter();
        if (closing) m_log.Add(ObLogV2::TagWarning(), "ending: the close frame was not taken within {} ms", c_endCloseMaxMs);
        getMsgThread().Stop();
    }

    void RunEndStepAfter() { RunDelayed([this] { EndStep(); }, c_endPollMs, false); }

    // The same from another thread; dropped when the server's thread is stopping already.
    void EndFromAnyThread(const std::string& reason) {
        iCore::PostToMsgObject(*this, [this, reason] { End(reason); });
    }

    VelorinVdi::Common::TranspResult CreateVchTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
        const ChannelWay way = ChannelWayOf(g_cfgParams->m_velWebRtcMode, m_params.m_tcpListenPort);
        if (way == ChannelWay::VirtualChannel) return CreateChannelTransp(log, events);
        const bool webRtc = way == ChannelWay::InProcessTcp;
        VelorinVdi::Common::TranspResult result;
        ObNet::HostAddr listening;
        // In WebRTC mode the link belongs to the endpoint side of this very process.
        MediaBridgeControl::TcpPeerCheck peerCheck = webRtc ? MediaBridgeControl::TcpPeerCheck(OwnProcessPeer)
                                                            : MediaBridgeControl::TcpPeerCheck(
                                                                  VelorinVdi::Common::TcpPeerAllowed);
        MediaBridgeControl::TcpLinkOptions link;
        link.m_stallLimit = VelorinVdi::Common::ConfiguredStallLimit();
        // The endpoint side of this process sends as soon as its socket connects: its link is
        // taken at once; a hub's link (another process) is checked off this thread.
        link.m_peerCheckOffThread = !webRtc;
        result.m_transp.reset(MediaBridgeControl::CreateTcpSrvTransp(log, m_params.m_tcpListenPort.value_or(0), events,
                                                                     &listening, "127.0.0.1", peerCheck, link)
                                  .release());
        if (!listening.IsEmpty()) m_log.Add(ObLogV2::TagInfo(), "the channel's TCP server listens at port {}", listening.port);
        if (result.m_transp && webRtc && !listening.IsEmpty()) {
            m_log.Add(ObLogV2::TagInfo(), "going to launch client for WebRTC mode at port {}", listening.port);
            m_client.reset();
            // Without a console of its own (a host service's user process) the media process
            // writes nothing into the streams it would inherit: they are the service's.
            m_client = Client::CreateInProcessClient(
                nullptr, listening.port,
                [this](const std::string& reason) { EndByFailure(m_params.m_failedFn, reason); }, m_params.m_console);
        }
        return result;
    }

    VelorinVdi::Common::TranspResult CreateChannelTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
        return CreateCheckedVdiServerTransp(getMsgThread(), log, events);
    }

    // One server per account in channel mode and in WebRTC mode (the shipped one): the first
    // holds the instance event (and hears "--request-exit" through it), a later one stops. A
    // TCP link of its own without WebRTC mode is for tools and tests, which run side by side.
    bool OtherInstanceRuns() {
        if (!m_params.m_singleInstance) return false;
        if (ChannelWayOf(g_cfgParams->m_velWebRtcMode, m_params.m_tcpListenPort) == ChannelWay::TcpServer) return false;
        if (AppUtils::AppConfigInstance().m_allowMultipleInstances.Value()) return false;
        ESS_ASSERT(!m_instance);
        m_instance = std::make_unique<VelorinVdi::Common::AppInstance>(
            [this] { OnExitRequested(); }, nullptr, std::filesystem::path(), [this] { OnQuitSignal(); });
        if (!m_instance->AlreadyExisted()) return false;
        LogAndPrint("other instance is detected!");
        if (m_params.m_otherInstanceFn) m_params.m_otherInstanceFn();
        getMsgThread().Stop();
        return true;
    }

    // The first listen starts the hub (posted: it subscribes to the transport that is
    // delivering this event). Listener errors after it are the hub's; one before it means
    // that no port of the set could be opened, and the server has nothing to serve.
    void OnListenerEvent(const VelorinVdi::Common::IWsTransp::Event& ev) {
        const auto* listening = boost::get<VelorinVdi::Common::IWsTransp::EvStartListening>(&ev);
        if (listening != nullptr && !m_listening) {
            m_listening = true;
            m_listenPort = listening->addr.port;
            PostLambda([this] { Serve(); });
            return;
        }
        const auto* error = boost::get<VelorinVdi::Common::IWsTransp::EvError>(&ev);
        if (error == nullptr || m_listening) return;
        EndByFailure(m_params.m_startFailedFn, ListenFailureText(m_params.m_ports, error->text));
    }

    void EndByFailure(const std::function<void(const std::string&)>& tell, const std::string& reason) {
        if (!ClaimEnd()) return;
        m_log.Add(ObLogV2::TagError(), "stopping by a failure: {}", reason);
        if (tell) tell(reason);
        TellFailureAndEnd("ended by a failure: " + reason, c_failureTellPolls);
    }

    // The desktop application hears what failed (an "error", then the close frame's reason),
    // not only that the connection ended. A connection of our own still being made (a host
    // service's user process connects back as it starts, and may fail first) is waited for a
    // while, polls times c_failureTellPollMs at most.
    void TellFailureAndEnd(const std::string& text, int polls) {
        const bool told = m_hub && m_hub->TellFailure(Utils::Utf8ToWide(text));
        if (!told && polls > 0 && m_params.m_wsTranspFactory && m_wsTransp) {
            RunDelayed([this, text, polls] { TellFailureAndEnd(text, polls - 1); }, c_failureTellPollMs, false);
            return;
        }
        if (told && m_params.m_wsTranspFactory) {
            // A service hands our connection to its session once it has found who holds it: the
            // process stays a while, so that it is found and the "error" relayed (the service
            // ending the connection first ends it sooner).
            RunDelayed([this, text] { EndAwaitingClose(text); }, c_failureLingerMs, false);
            return;
        }
        End(text);
    }

    // Our own connection (a user process's to its service) ends with a close frame that says
    // why; the transport stops this thread once the service has answered it.
    void EndAwaitingClose(const std::string& reason) {
        if (!m_wsTransp || !m_wsTransp->IsConnected()) return End(reason);
        m_wsTransp->EndConnection(reason);
        RunDelayed([this, reason] { End(reason); }, c_failureCloseWaitMs, false);
    }

    // From the instance's poll, maybe more than once.
    void OnExitRequested() {
        if (!ClaimEnd()) return;
        LogAndPrint("exit requested!");
        EndFromAnyThread("exit requested");
    }

    // SIGINT or SIGTERM, from the instance's or the server's own quit tracker's thread.
    void OnQuitSignal() {
        if (!ClaimEnd()) return;
        LogAndPrint("going to exit by a quit signal...");
        EndFromAnyThread("exit by a quit signal");
    }

    const VdiServerParams m_params;
    std::unique_ptr<Utils::IVirtualDestroy> m_crashThread;
    ObLogV2::Log m_log;
    std::unique_ptr<CrashReporterTestUtils::DoCrashJSON> m_crash;  // armed by the option DoCrashJSON
    std::unique_ptr<VelorinVdi::Common::IWsTransp> m_wsTransp;
    Utils::NotificationHandle m_wsSubscription;  // of the server's own listener
    bool m_listening = false;
    int m_listenPort = -1;  // where the desktop application connects, once known
    std::unique_ptr<VelorinVdi::Common::AppInstance> m_instance;
    std::atomic<bool> m_ending{false};
    std::unique_ptr<VelorinVdi::Common::Manager> m_hub;
    std::unique_ptr<Client::VdiClient> m_client;
    std::unique_ptr<Utils::IVirtualDestroy> m_quitTracker;
    using Clock = std::chrono::steady_clock;
    struct EndState {
        std::string m_reason;
        Clock::time_point m_since;
        std::optional<Clock::time_point> m_clientEnding;  // since the endpoint side here was told
        std::optional<Clock::time_point> m_mediaGivenUp;  // since its media process was given up
        std::optional<Clock::time_point> m_closing;  // since the close frame was asked for
    };
    std::optional<EndState> m_end;
};

class ServerHolder : public Utils::IVirtualDestroy {
public:
    ServerHolder(bool stopOnRelease, const VdiServerParams& params)
        : m_runner(Profile(stopOnRelease), [params](iCore::MsgThread&) { new VdiServer(params); }) {}

private:
    static iCore::ThreadRunnerFuncProfile Profile(bool stopOnRelease) {
        iCore::ThreadRunnerFuncProfile profile(stopOnRelease ? iCore::RunnerDestructor::Stop : iCore::RunnerDestructor::Wait,
                                               "VChSrv");
        profile.m_priority = Platform::Thread::Priority::BelowNormal;
        return profile;
    }

    iCore::ThreadRunnerFunc m_runner;
};

}  // namespace

std::unique_ptr<Utils::IVirtualDestroy> CreateServer(bool stopOnRelease, const VdiServerParams& params) {
    return std::make_unique<ServerHolder>(stopOnRelease, params);
}

void PrintTimestamped(const std::wstring& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");
    char stamp[16] = {};
    static_cast<void>(std::strftime(stamp, sizeof(stamp), "%H:%M:%S", &local));
    Utils::FmtCout::Instance().Write(Utils::AnsiToWide(stamp) + L": " + text);
}

}  // namespace AppVdi::ServerCommon

#include "AppVdi/ServerCommon/VdiServer.h"

#include <atomic>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

#include "AppUtils/AppConfig.h"
#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/CfgExtensions.h"
#include "AppVdi/Client/CreateClient.h"
#include "AppVdi/ServerCommon/AppArgs.h"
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
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/AppInstance.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/Manager.h"
#include "VelorinVdi/Common/PortSet.h"
#include "VelorinVdi/Common/WsTranspSrv.h"
#include "iCore/MsgObject.h"
#include "iCore/ThreadRunnerFunc.h"

namespace AppVdi::ServerCommon {

namespace {

// Read by exact name below.
const AppUtils::RawCfgKey g_crashAfterKey("VdiSrvCrashAfterMs");

using VelorinVdi::Common::CfgParams;
using VelorinVdi::Common::g_cfgParams;

constexpr int c_keyPollMs = 1000;

class VdiServer : public iCore::MsgObject {
public:
    explicit VdiServer(const VdiServerParams& params)
        : iCore::MsgObject(ThreadOwned),
          m_params(params),
          m_crashThread(CreateCrashThread(AppUtils::AppConfigInstance().GetRawValue("VdiSrvCrashAfterMs"))),
          m_log(ObLog::Instance().RootNode(), "VdiSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Allow),
          m_crash(std::make_unique<CrashReporterTestUtils::DoCrashJSON>(AppUtils::AppConfigInstance())) {
        if (m_params.m_wsTranspFactory) {
            m_wsTransp = m_params.m_wsTranspFactory(m_log);
        } else {
            const VelorinVdi::Common::PortSet ports{m_params.m_ports};
            ObWebSock::WebSockSrvOptions options;
            options.m_listenAddr = ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, ports.First());
            options.m_stallLimit = VelorinVdi::Common::ConfiguredStallLimit();
            m_wsTransp = std::make_unique<VelorinVdi::Common::WsTranspSrv>(m_log, options, ports.Rest());
        }
        m_hub = std::make_unique<VelorinVdi::Common::Manager>(VelorinVdi::Common::ManagerEnv{
            true, m_log, m_wsTransp.get(),
            [this](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) { return CreateVchTransp(log, events); },
            [](const std::string& text) { PrintTimestamped(Utils::AnsiToWide(text)); },
            {}, ConfiguredExtCmdPort(g_cfgParams->m_velVdiWebSocketListenPort)});
        // A quit signal ends the server as a key does; without it they would kill the
        // process with the media process and the hub's peers left behind.
        m_quitTracker = Win32::CreateWmQuitTracker([this] {
            m_log.Add(ObLogV2::TagInfo(), "going to exit by a quit signal...");
            getMsgThread().Stop();
        });
        if (g_cfgParams->m_velVdiFastExit) PostLambda([this] { getMsgThread().Stop(); });
        PrintTimestamped(L"press any key for exit...");
        PostLambda([this] { RunDelayed([this] { ExitOnKeyPress(); }, c_keyPollMs, true); });
    }

    ~VdiServer() override {
        m_quitTracker.reset();  // joins: its callback never sees a server half gone
        m_client.reset();
        m_hub.reset();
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
        Utils::FmtCout::Instance().Write(text);
    }

    void ExitOnKeyPress() {
        if (Platform::GetKeyNoWait() <= 0) return;
        LogAndPrint("going to exit by key press...");
        getMsgThread().Stop();
    }

    VelorinVdi::Common::TranspResult CreateVchTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
        const bool webRtc = g_cfgParams->m_velWebRtcMode;
        if (!webRtc && !m_params.m_tcpListenPort) return CreateChannelTransp(log, events);
        VelorinVdi::Common::TranspResult result;
        ObNet::HostAddr listening;
        // In WebRTC mode the link belongs to the endpoint side of this very process.
        MediaBridgeControl::TcpPeerCheck peerCheck = webRtc ? MediaBridgeControl::TcpPeerCheck(OwnProcessPeer)
                                                            : MediaBridgeControl::TcpPeerCheck(
                                                                  VelorinVdi::Common::TcpPeerAllowed);
        result.m_transp.reset(MediaBridgeControl::CreateTcpSrvTransp(log, m_params.m_tcpListenPort.value_or(0), events,
                                                                     &listening, "127.0.0.1", peerCheck)
                                  .release());
        if (!listening.IsEmpty()) m_log.Add(ObLogV2::TagInfo(), "the channel's TCP server listens at port {}", listening.port);
        if (result.m_transp && webRtc && !listening.IsEmpty()) {
            m_log.Add(ObLogV2::TagInfo(), "going to launch client for WebRTC mode at port {}", listening.port);
            m_client.reset();
            m_client = Client::CreateInProcessClient(nullptr, listening.port);
        }
        return result;
    }

    VelorinVdi::Common::TranspResult CreateChannelTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
        MultiInstanceProtection();
        return CreateCheckedVdiServerTransp(getMsgThread(), log, events);
    }

    // One server per account: the first one holds the instance event, a later one ends.
    void MultiInstanceProtection() {
        if (!m_params.m_singleInstance) return;
        if (AppUtils::AppConfigInstance().m_allowMultipleInstances.Value()) return;
        ESS_ASSERT(!m_instance);
        m_instance = std::make_unique<VelorinVdi::Common::AppInstance>([this] { OnExitRequested(); }, nullptr);
        if (m_instance->AlreadyExisted()) {
            LogAndPrint("other instance is detected!");
            getMsgThread().Stop();
        }
    }

    // From the instance's poll and from its quit tracker's thread, maybe more than once.
    void OnExitRequested() {
        if (m_exitRequested.exchange(true)) return;
        LogAndPrint("exit requested!");
        getMsgThread().Stop();
    }

    const VdiServerParams m_params;
    std::unique_ptr<Utils::IVirtualDestroy> m_crashThread;
    ObLogV2::Log m_log;
    std::unique_ptr<CrashReporterTestUtils::DoCrashJSON> m_crash;  // armed by the option DoCrashJSON
    std::unique_ptr<VelorinVdi::Common::IWsTransp> m_wsTransp;
    std::unique_ptr<VelorinVdi::Common::AppInstance> m_instance;
    std::atomic<bool> m_exitRequested{false};
    std::unique_ptr<VelorinVdi::Common::Manager> m_hub;
    std::unique_ptr<Utils::IVirtualDestroy> m_client;
    std::unique_ptr<Utils::IVirtualDestroy> m_quitTracker;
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

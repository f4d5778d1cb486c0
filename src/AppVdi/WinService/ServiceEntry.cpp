#include "AppVdi/WinService/ServiceEntry.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AppUtils/AppConfig.h"
#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/LogSetup.h"
#include "AppVdi/WinService/HostService.h"
#include "AppVdi/WinService/KeyValueServer.h"
#include "AppVdi/WinService/KeyValueService.h"
#include "AppVdi/WinService/LookupQuota.h"
#include "AppVdi/WinService/RelayBudgets.h"
#include "AppVdi/WinService/ServiceSockets.h"
#include "AppVdi/WinService/UserDataWay.h"
#include "CrashReporterTestUtils/DoCrashJson.h"
#include "ESS/Assert.h"
#include "ESS/ExceptionStackTraceScopedDisabler.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSockStats.h"
#include "Platform/Console.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/HandedSockets.h"
#include "Platform/LinuxImpl/WmQuitTracker.h"
#include "Platform/SchedulingShare.h"
#include "Platform/Thread.h"
#include "Utils/AppEntry.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/AppInstance.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ListenPorts.h"
#include "VelorinVdi/Common/ServerEntryObj.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgObjectPostProvider.h"
#include "iCore/ThreadRunnerFunc.h"

namespace AppVdi::WinService {

namespace {

using VelorinVdi::Common::g_cfgParams;

constexpr int c_keyPollMs = 1000;
constexpr int c_sharePollMs = 1000;
constexpr Platform::Thread::Priority c_relayThreadPriority = Platform::Thread::Priority::AboveNormal;

// The key-value store on a thread of its own: its connections, floods of them included, and
// their look-ups' results never wait behind the sessions' frames, nor these behind them.
// Destroying the runner stops the thread, which destroys the store there. report: from that
// thread, how its listener's start went.
std::unique_ptr<iCore::ThreadRunnerFunc> RunKeyValueServer(int port, const WsServer::HandedSocket& handed,
                                                           const WsServer::ListenReport& report) {
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "KvSrv");
    profile.m_priority = Platform::Thread::Priority::Normal;
    return std::make_unique<iCore::ThreadRunnerFunc>(profile, [port, handed, report](iCore::MsgThread& thread) {
        thread.AddObjectToDestroyList(CreateKeyValueServer(port, handed, report).release());
    });
}

// The service's listeners: whether each has started, on which port, or why it failed.
struct Listener {
    const char* m_what;   // "desktop applications' listener", for the texts
    int m_askedPort = 0;  // 0: the system's choice; -1: a handed socket's
    bool m_handed = false;
    bool m_reported = false;
    int m_port = -1;
};

// The Error of a listener that cannot listen, naming its port: the service ends with it.
std::string ListenFailureText(const Listener& listener, const std::wstring& error) {
    const bool inUse = error.rfind(L"AddressInUseError", 0) == 0;
    std::string where = "on a port of the system's choice";
    std::string why = inUse ? ", none was free" : "";
    if (listener.m_handed) {
        where = "on the socket the service manager handed it";
        why.clear();
    } else if (listener.m_askedPort > 0) {
        where = "on port " + std::to_string(listener.m_askedPort);
        why = inUse ? ", another process holds that port" : "";
    }
    return fmt::format("the {} cannot listen {} ({}){}: the service ends", listener.m_what, where,
                       Utils::WideToUtf8(error), why);
}

HostService::Settings ServiceSettings(int jsPort, const ServiceSockets& sockets) {
    HostService::Settings settings;
    settings.m_jsPort = jsPort;
    settings.m_jsSocket = sockets.m_desktop;
    settings.m_userSocket = sockets.m_user;
    settings.m_caps.m_perAccount = static_cast<std::size_t>(g_cfgParams->m_velServiceMaxSessionsPerAccount);
    settings.m_caps.m_perHost = static_cast<std::size_t>(g_cfgParams->m_velServiceMaxSessions);
    settings.m_stallLimit = VelorinVdi::Common::ConfiguredStallLimit();
    settings.m_lookups = ConfiguredLookupLimits();
    settings.m_relayBytesPerAccount = static_cast<std::size_t>(g_cfgParams->m_velServiceRelayBytesPerAccount);
    settings.m_relayBytesPerHost = RelayBudgets::HostBytesFor(settings.m_relayBytesPerAccount);
    return settings;
}

class ServiceProcess : public iCore::MsgObject {
public:
    // otherInstance: set when another service runs, so this one stops before serving.
    // listenFailure: set when a listener cannot listen, so this one stops before serving.
    // sockets: the listening sockets the service manager handed the service.
    // batch: whether the service's wake-ups wait for the running thread's turn (see
    // Platform::SetCurrentThreadBatch).
    ServiceProcess(int jsPort, const ServiceSockets& sockets, bool& otherInstance,
                   std::optional<std::string>& listenFailure, bool batch)
        : iCore::MsgObject(ThreadOwned),
          m_otherInstance(otherInstance),
          m_listenFailure(listenFailure),
          m_host(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(*this)),
          m_service(std::make_unique<HostService>(ObLog::Instance().RootNode(), ServiceSettings(jsPort, sockets))),
          m_crash(std::make_unique<CrashReporterTestUtils::DoCrashJSON>(AppUtils::AppConfigInstance())) {
        m_js = Listener{"desktop applications' listener", sockets.m_desktop ? -1 : jsPort, bool(sockets.m_desktop)};
        m_user = Listener{"user processes' listener", sockets.m_user ? -1 : 0, bool(sockets.m_user)};
        m_service->SetListenReport([this](const std::string& name, int port, const std::wstring& error) {
            OnListenReport(name == "SrvJs" ? m_js : m_user, port, error);
        });
        const Platform::DescriptorLimits limits = Platform::CurrentDescriptorLimits();
        const LookupLimits lookups = ConfiguredLookupLimits();
        m_service->GetLog().Add(ObLogV2::TagInfo(),
                                "descriptor limit {} (hard {}); look-ups of callers: {} per account, {} on the host",
                                limits.m_soft, limits.m_hard, lookups.m_perAccount, lookups.m_perHost);
        // Another service first: one that is not going to serve offers no key to end it.
        AppInstanceSetup();
        if (m_otherInstance) return;
        // Root stands for the system account, which has no keyboard to wait for.
        if (::geteuid() != 0) {
            Utils::FmtCout::Instance().Write("press any key for exit...");
            PostLambda([this] { RunDelayed([this] { ExitOnKeyPress(); }, c_keyPollMs, true); });
        }
        PostLambda([this] { RunDelayed([this] { AskSharesOfSessions(); }, c_sharePollMs, true); });
        if (!batch) {
            m_service->GetLog().Add(ObLogV2::TagInfo(),
                                    "The service and its user processes keep the scheduling policy they had");
        }
        if (!g_cfgParams->m_velServiceStackTrace) {
            m_noStackTraces = std::make_unique<ESS::ExceptionStackTraceScopedDisabler>();
        }
        if (const int kvPort = g_cfgParams->m_velKeyValueSrvPort; kvPort > 0) {
            m_kv = Listener{"key-value store's listener", sockets.m_keyValue ? -1 : kvPort, bool(sockets.m_keyValue)};
            auto report =
                m_host->CreateRef([this](int port, const std::wstring& error) { OnListenReport(*m_kv, port, error); });
            m_keyValue = RunKeyValueServer(kvPort, sockets.m_keyValue, [report](int port, const std::wstring& error) {
                static_cast<void>(report(port, error));
            });
        }
    }

    ~ServiceProcess() override {
        // The exit sources first: their threads call back into this object.
        m_quitTracker.reset();
        m_instance.reset();
        m_crash.reset();
        m_host.reset();  // the key-value listener's report is heard no more
        m_keyValue.reset();
        m_noStackTraces.reset();
        m_service.reset();
    }

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

private:
    void LogAndPrint(const std::string& text) {
        m_service->GetLog().Add(ObLogV2::TagInfo(), "{}", text);
        Utils::FmtCout::Instance().Write(text);
    }

    // A listener has started or failed. One that failed ends the service: it never serves a
    // part of what it was asked to, nor announces a port it does not serve; the service manager
    // hears a failure (and restarts it after its pause, Restart=on-failure). Once all have
    // started, the service announces itself.
    void OnListenReport(Listener& listener, int port, const std::wstring& error) {
        if (m_otherInstance || listener.m_reported) return;
        listener.m_reported = true;
        listener.m_port = port;
        if (port < 0) {
            if (m_listenFailure || !ClaimEnd()) return;
            m_listenFailure = ListenFailureText(listener, error);
            std::string line = *m_listenFailure;
            line.front() = 'T';  // "the ..." begins the start-up failure's line, this one its own
            m_service->GetLog().Add(ObLogV2::TagError(), "{}", line);
            StopService(L"a listener failed");
            return;
        }
        if (m_js.m_reported && m_user.m_reported && (!m_kv || m_kv->m_reported) && !m_listenFailure) Announce();
    }

    // One line of the service's own on its output (the journal): where it serves, what bounds
    // it, how its user processes will carry data and where its log is; once every listener
    // listens.
    void Announce() {
        const Platform::DescriptorLimits limits = Platform::CurrentDescriptorLimits();
        const LookupLimits lookups = ConfiguredLookupLimits();
        const std::filesystem::path logFile = AppUtils::GetLogFile();
        const HostService::Settings relay = ServiceSettings(m_js.m_port, {});
        KvAccountBounds kvAccount;
        kvAccount.m_bytes = static_cast<std::size_t>(g_cfgParams->m_velKeyValueMaxBytesPerAccount);
        const KvHostBounds kvHost = KvHostBounds::For(kvAccount);
        LogAndPrint(fmt::format(
            "Service started: desktop applications on port {}, user processes on port {}, key-value store {}; "
            "sessions at most {} per account and {} on the host, look-ups {} per account and {} on the host, "
            "relay bytes each way {} per account and {} on the host, key-value bytes {} per account and {} on the "
            "host, key-value logon sessions {} kept per account and {} on the host, descriptors {} (hard {}); "
            "{}; log file {}",
            m_js.m_port, m_user.m_port, m_kv ? "on port " + std::to_string(m_kv->m_port) : std::string("off"),
            g_cfgParams->m_velServiceMaxSessionsPerAccount, g_cfgParams->m_velServiceMaxSessions, lookups.m_perAccount,
            lookups.m_perHost, relay.m_relayBytesPerAccount, relay.m_relayBytesPerHost, kvAccount.m_bytes,
            kvHost.m_bytes, kvAccount.m_keptSessions, kvHost.m_sessions, limits.m_soft, limits.m_hard,
            UserDataWayText(UserConfigPath()), logFile.empty() ? std::string("none") : logFile.string()));
    }

    void ExitOnKeyPress() {
        if (Platform::GetKeyNoWait() <= 0) return;
        if (!ClaimEnd()) return;
        Utils::FmtCout::Instance().Write("going to exit...");
        StopService(L"exit by key press");
    }

    // Every session's desktop application hears of each send it will get no answer to and
    // why its connection ends (a close frame), and so does every user process; the thread
    // stops once they have gone, or the service's stop wait has passed.
    void StopService(const std::wstring& why) {
        m_service->Stop(L"the service is stopping (" + why + L")", [this] { getMsgThread().Stop(); });
    }

    // Where the scheduler shares the processors between sessions first, this process is one
    // group, as each user process and each desktop application is: it asks for a share per
    // session it relays, as many main jobs would have, up to what the nice range gives. Only
    // sessions whose caller passed the look-up and whose user process started count: a
    // connection still being looked up or refused is a stranger's, whose work (the look-up
    // of its own processes) gets no share beyond an ordinary process's.
    void AskSharesOfSessions() {
        if (m_groupNiceRefused) return;
        const int nice = Platform::GroupNiceForShares(m_service->StartedSessions());
        if (nice == m_groupNice) return;
        if (!Platform::SetOwnGroupNice(nice)) {
            m_groupNiceRefused = true;
            m_service->GetLog().Add(ObLogV2::TagInfo(), "The scheduler's group share of the service is left as it is");
            return;
        }
        m_groupNice = nice;
    }

    // The first way of ending says so, once.
    bool ClaimEnd() { return !m_ending.exchange(true); }

    // One service per host (root) or per account; the instance also hears SIGTERM and
    // SIGINT. Without it a quit tracker of its own does.
    void AppInstanceSetup() {
        if (AppUtils::AppConfigInstance().m_allowMultipleInstances.Value()) {
            m_quitTracker = Win32::CreateWmQuitTracker([this] { OnQuitSignal(); });
            return;
        }
        ESS_ASSERT(!m_instance);
        m_instance = std::make_unique<VelorinVdi::Common::AppInstance>(
            [this] { OnExitRequested(); }, &m_service->GetLog(), std::filesystem::path(), [this] { OnQuitSignal(); });
        if (m_instance->AlreadyExisted()) {
            LogAndPrint("other instance is detected!");
            m_otherInstance = true;
            getMsgThread().Stop();
        }
    }

    // From the instance's poll, maybe more than once.
    void OnExitRequested() {
        if (!ClaimEnd()) return;
        PostLambda([this] {
            LogAndPrint("exit requested!");
            StopService(L"exit requested");
        });
    }

    // SIGTERM or SIGINT, from a quit tracker's thread.
    void OnQuitSignal() {
        if (!ClaimEnd()) return;
        PostLambda([this] {
            LogAndPrint("going to exit by a quit signal...");
            StopService(L"exit by a quit signal");
        });
    }

    bool& m_otherInstance;
    std::optional<std::string>& m_listenFailure;
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHost> m_host;  // the key-value listener's report comes back here
    Listener m_js{};
    Listener m_user{};
    std::optional<Listener> m_kv;  // none: no key-value store
    std::unique_ptr<HostService> m_service;
    std::unique_ptr<CrashReporterTestUtils::DoCrashJSON> m_crash;  // armed by the option DoCrashJSON
    std::unique_ptr<VelorinVdi::Common::AppInstance> m_instance;
    std::unique_ptr<Utils::IVirtualDestroy> m_quitTracker;
    int m_groupNice = 0;  // as the service set it last (a new session's group starts at 0)
    bool m_groupNiceRefused = false;
    std::atomic<bool> m_ending{false};
    std::unique_ptr<ESS::ExceptionStackTraceScopedDisabler> m_noStackTraces;
    std::unique_ptr<iCore::ThreadRunnerFunc> m_keyValue;
};

}  // namespace

int ServiceJsPort(const std::string& text) {
    std::vector<int> ports;
    try {
        ports = VelorinVdi::Common::ListenPorts(text);
    } catch (const std::exception&) {
        ports.clear();  // the message below says what is wanted
    }
    if (ports.size() != 1) {
        ESS_THROW(Utils::AppEntry::StartError,
                  Utils::Utf8ToWide("VelVdiWebSocketListenPort '" + text + "': one port number from 0 to 65535 expected"));
    }
    return ports.front();
}

int ServiceMode() {
    // Before anything else: nothing the process starts may inherit them.
    const Platform::HandedSocketsResult handed = Platform::TakeHandedSockets();
    // Every connection of every account costs a descriptor: the bounds are sized from what
    // the process may hold, and the kernel's default soft limit is far below the hard one.
    static_cast<void>(Platform::RaiseDescriptorLimit());  // logged by the service
    const VelorinVdi::Common::ServerEntryObj entry(L"service_config.ini");
    const int jsPort = ServiceJsPort(g_cfgParams->m_velVdiWebSocketListenPort);
    const ServiceSockets sockets = ServiceSocketsFrom(handed, jsPort, g_cfgParams->m_velKeyValueSrvPort);
    // The whole way of the service's sessions waits its turn when it wakes: the threads the
    // service makes from here on take it on, and so do the user processes it starts (a child
    // runs under its parent's main thread's policy) and the media processes they start.
    const bool batch = Platform::SetCurrentThreadBatch();
    // Written on the service's thread, read once it has ended.
    bool otherInstance = false;
    std::optional<std::string> listenFailure;
    {
        // Returns when the service has stopped its thread.
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "ServiceSrv");
        // This one thread relays every session of the host, each of which a main job would
        // relay on a thread of its own: below normal it was a third of one such thread's
        // share of the processors (a host-wide nice of +5 here), and fell behind for good
        // on a busy host.
        profile.m_priority = c_relayThreadPriority;
        iCore::ThreadRunnerFunc runner(profile,
                                       [jsPort, &sockets, &otherInstance, &listenFailure, batch](iCore::MsgThread&) {
                                           new ServiceProcess(jsPort, sockets, otherInstance, listenFailure, batch);
                                       });
    }
    // A second service cannot start, as any other start-up failure; it has said why.
    if (otherInstance) return Utils::AppEntry::c_startErrorExitCode;
    if (listenFailure) ESS_THROW(Utils::AppEntry::StartError, Utils::Utf8ToWide(*listenFailure));
    static_cast<void>(ObWebSock::WebSockStats());  // the snapshot, not logged
    return 0;
}

}  // namespace AppVdi::WinService

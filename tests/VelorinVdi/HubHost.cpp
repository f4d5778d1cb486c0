// One bridge hub in a process of its own, for end-to-end tests and, installed beside the
// program, as the endpoint side over a real remoting stack (README, "Over a real remoting
// stack"): a WebSocket server for the local peer on 127.0.0.1 and the media-bridge link over
// TCP or over our virtual channel.
//   --role server|client        the virtual-desktop side or the endpoint side
//   --ws-port N                 the WebSocket server's port (0: the system chooses); the
//                               external-command port is N + 5, none for 0
//   --tcp-listen N              serve the media-bridge link on 127.0.0.1:N (0: the system chooses)
//   --tcp-connect HOST:PORT     or connect to it there
//   --tcp-reconnect             with --tcp-connect: a lost link is connected again, as the
//                               endpoint side's in-process client does (else it stays lost)
//   --vch                       or carry it over the virtual channel of the runtime folder: the
//                               server as the channel server's run modes do (entry object,
//                               instance guard, the configuration's VDI section, the adapter
//                               over the channel handle), the client as the channel's far end
//                               (a channel host under a client-role adapter)
//   --config PATH               the configuration file
// Prints "ws port N" once the WebSocket server listens and "tcp port N" once the link's
// server listens, each on a line of its own; "status: <text>" for each status of the hub;
// "other instance is detected!" when a --vch server is not the first; "hub stopped" at the
// end. Ends when the hub's thread stops ("request_exit", the instance event), on SIGTERM,
// SIGINT or SIGHUP, or when a standard input it was given (a pipe, a terminal) closes; one
// that is closed or /dev/null from the start (as a service manager starts it) is no end, so
// it runs until stopped. Exit code 0, 2 for bad arguments, 1 when it cannot start: the
// signals cannot be watched, or (--vch --role client) the channel has a host already, another
// hub-host of the account or the like (one line "hub-host: channel 'ObVlDVCh' has a host
// already" on standard error).
//   hub-host --signal-instance  signals the instance event of a running --vch server; exit
//                               code 0, 1 when no server holds it
//   hub-host --help | -h        prints the usage; exit code 0
//   hub-host --version          prints "hub-host <version>"; exit code 0
// A run that ends before it serves (these, bad arguments, a channel with a host already)
// leaves no log file behind.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "AppUtils/AppBuildInfo.h"
#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/TempLogFile.h"
#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObNet/HostAddr.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "Platform/NamedEvent.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Host/ChannelHost.h"
#include "VdiApi/Host/HostTransports.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiApi/Server/Transports.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdpShim/SocketChannel.h"
#include "VelorinVdi/Common/AppInstance.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ListenPorts.h"
#include "VelorinVdi/Common/Manager.h"
#include "VelorinVdi/Common/PortSet.h"
#include "VelorinVdi/Common/ServerEntryObj.h"
#include "VelorinVdi/Common/WsPeerCheck.h"
#include "VelorinVdi/Common/WsTranspSrv.h"
#include "iCore/MsgObject.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace VelorinVdi::Common;

struct Options {
    bool isServer = true;
    int wsPort = 0;
    std::optional<int> extCmdPort;  // beside wsPort
    std::optional<int> tcpListen;
    std::optional<ObNet::HostAddr> tcpConnect;
    bool tcpReconnect = false;
    bool vch = false;
    std::string config;
};

std::mutex g_outMutex;
std::atomic<bool> g_stopAsked{false};

void Print(const std::string& line) {
    const std::lock_guard<std::mutex> lock(g_outMutex);
    std::cout << line << std::endl;
}

int PortArg(const std::string& text) {
    const auto addr = ObNet::HostAddr::Make("127.0.0.1", text);
    if (!addr) throw std::runtime_error("bad port '" + text + "'");
    return addr.Val().port;
}

bool TakesValue(const std::string& name) {
    for (const char* known : {"--role", "--ws-port", "--tcp-listen", "--tcp-connect", "--config"}) {
        if (name == known) return true;
    }
    return false;
}

Options ParseArgs(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--vch") {
            options.vch = true;
            continue;
        }
        if (name == "--tcp-reconnect") {
            options.tcpReconnect = true;
            continue;
        }
        if (!TakesValue(name)) throw std::runtime_error("unknown option " + name);
        if (i + 1 >= argc) throw std::runtime_error("no value after " + name);
        const std::string value = argv[++i];
        if (name == "--role") {
            if (value != "server" && value != "client")
                throw std::runtime_error("--role " + value + ": expected server or client");
            options.isServer = value == "server";
        } else if (name == "--ws-port") {
            options.wsPort = PortArg(value);
            try {
                options.extCmdPort = ExtCmdPortBeside(options.wsPort);
            } catch (const ListenPortError&) {
                throw std::runtime_error("--ws-port " + value + ": its external-command port " +
                                         std::to_string(options.wsPort + c_extCmdPortOffset) +
                                         " is out of range 0..65535");
            }
        } else if (name == "--tcp-listen") {
            options.tcpListen = PortArg(value);
        } else if (name == "--tcp-connect") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) throw std::runtime_error("expected HOST:PORT, got '" + value + "'");
            const auto addr = ObNet::HostAddr::Make(value.substr(0, colon), value.substr(colon + 1));
            if (!addr) throw std::runtime_error("bad address '" + value + "'");
            options.tcpConnect = addr.Val();
        } else {
            options.config = value;  // --config
        }
    }
    if (int(options.tcpListen.has_value()) + int(options.tcpConnect.has_value()) + int(options.vch) != 1)
        throw std::runtime_error("give one of --tcp-listen, --tcp-connect and --vch");
    if (options.tcpReconnect && !options.tcpConnect) throw std::runtime_error("--tcp-reconnect needs --tcp-connect");
    return options;
}

// The hub and its WebSocket server; the thread destroys them, hub first, when it stops.
class Host : public iCore::MsgObject {
public:
    // channelHost: the channel's far end (--vch --role client), made before the thread starts.
    Host(const Options& options, std::unique_ptr<VdiApi::Host::ChannelHost> channelHost)
        : iCore::MsgObject(ThreadOwned), m_options(options), m_channelHost(std::move(channelHost)) {
        RunDelayed(
            [this] {
                if (g_stopAsked) getMsgThread().Stop();
            },
            c_stopCheckMs, true);
        if (options.vch && options.isServer) {
            iCore::MsgThread& thread = getMsgThread();
            m_instance = std::make_unique<AppInstance>([&thread] { thread.Stop(); }, nullptr);
            if (m_instance->AlreadyExisted()) {
                Print("other instance is detected!");
                thread.Stop();
                return;
            }
        }
        // Listens as the run modes do, with the configured stall limit.
        ObWebSock::WebSockSrvOptions wsOptions;
        wsOptions.m_listenAddr = ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, options.wsPort);
        wsOptions.m_stallLimit = ConfiguredStallLimit();
        m_ws = std::make_unique<WsTranspSrv>(ObLog::Root(), wsOptions, PortSet{});
        m_wsSub = m_ws->Subscribe([](IWsTransp::Event ev) {
            if (const auto* listening = boost::get<IWsTransp::EvStartListening>(&ev))
                Print("ws port " + std::to_string(listening->addr.port));
        });
        m_hub = std::make_unique<Manager>(ManagerEnv{
            options.isServer,
            ObLog::Root(),
            m_ws.get(),
            [this](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) { return MakeTransp(log, events); },
            [](const std::string& text) { Print("status: " + text); },
            {},
            options.extCmdPort});
    }
    ~Host() override {
        m_hub.reset();
        m_wsSub = {};
        m_ws.reset();
        m_channelHost.reset();
        m_instance.reset();
    }

private:
    static constexpr int c_stopCheckMs = 50;

    TranspResult MakeTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
        TranspResult result;
        if (m_options.vch && m_options.isServer) {
            result.m_vdiInfo = VdiApi::Server::GetVdiInfo();
            if (result.m_vdiInfo)
                result.m_transp.reset(
                    VdiApi::Server::CreateMbcTransport(getMsgThread(), log, events, VdiApi::Shared::c_channelPacketSize)
                        .release());
            return result;
        }
        if (m_options.vch) {
            result.m_transp.reset(VdiApi::Host::CreateMbcTransport(*m_channelHost, getMsgThread(), log, events,
                                                                   VdiApi::Shared::c_channelPacketSize)
                                      .release());
            return result;
        }
        // The link has the configured stall limit, as the run modes' links have.
        MediaBridgeControl::TcpLinkOptions link;
        link.m_stallLimit = ConfiguredStallLimit();
        if (m_options.tcpConnect) {
            link.m_reconnect = m_options.tcpReconnect;
            result.m_transp.reset(
                MediaBridgeControl::CreateTcpTransp(log, *m_options.tcpConnect, events, link).release());
            return result;
        }
        ObNet::HostAddr listening;
        result.m_transp.reset(MediaBridgeControl::CreateTcpSrvTransp(log, *m_options.tcpListen, events, &listening,
                                                                     "127.0.0.1", TcpPeerAllowed, link)
                                  .release());
        if (!listening.IsEmpty()) Print("tcp port " + std::to_string(listening.port));
        return result;
    }

    const Options m_options;
    std::unique_ptr<AppInstance> m_instance;
    std::unique_ptr<VdiApi::Host::ChannelHost> m_channelHost;
    std::unique_ptr<WsTranspSrv> m_ws;
    Utils::NotificationHandle m_wsSub;
    std::unique_ptr<Manager> m_hub;
};

// Whether standard input can end while the host runs: not when it is closed or /dev/null
// from the start (a service manager's way), whose end is there before anything is served.
bool StdinCanEnd() {
    struct stat in {};
    if (::fstat(STDIN_FILENO, &in) != 0) return false;
    struct stat null {};
    if (S_ISCHR(in.st_mode) && ::stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev) return false;
    return true;
}

// Returns once a stop signal has come (signals: a signalfd of them), standard input has
// ended (when watched) or done is set.
void WaitForStop(int signals, bool watchStdin, const std::atomic<bool>& done) {
    char buffer[256];
    while (!done) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, watchStdin ? 2 : 1, 100);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        if (fds[0].revents != 0) return;
        if (watchStdin && fds[1].revents != 0 && ::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) return;
    }
}

// Signals the instance event of a running server.
int SignalInstance() {
    Platform::NamedEvent event(AppInstance::c_eventName);
    if (!event.AlreadyExisted()) {
        Print("no instance");
        return 1;
    }
    event.Signal();
    Print("instance signalled");
    return 0;
}

}  // namespace

const char* const c_usage =
    "Usage:\n"
    "  hub-host [--role server|client] [--ws-port N] [--config PATH]\n"
    "           --tcp-listen N | --tcp-connect HOST:PORT [--tcp-reconnect] | --vch\n"
    "  hub-host --signal-instance\n"
    "  hub-host --help | --version\n"
    "One bridge hub (the endpoint side over a remoting stack with --role client --vch, and the\n"
    "tests' hubs): a WebSocket server for the local peer on 127.0.0.1\n"
    "(port N, 0 for the system's choice; its external-command port is N + 5) and the media-bridge\n"
    "link served on 127.0.0.1:N, connected to HOST:PORT (again after each loss with\n"
    "--tcp-reconnect) or carried over the virtual channel of the runtime folder. --role server\n"
    "(the default) is the virtual-desktop side, client the endpoint side. It ends on SIGTERM,\n"
    "SIGINT or SIGHUP, when the hub's thread stops, or when a standard input it was given closes\n"
    "(one closed or /dev/null from the start is no end).\n"
    "--signal-instance asks a running --vch server to end.\n"
    "Exit code 0; 2 for bad arguments; 1 when it cannot start (the stop signals cannot be\n"
    "watched, or the channel has a host already: another endpoint hub-host of the account).\n";

// A run that ends before it serves has said why on the console: the log's start-up file in
// the temporary folder would be one more file there for every such run.
int EndBeforeServing(int code) {
    static_cast<void>(AppUtils::RemoveUnusedTempLogFile());
    return code;
}

int main(int argc, char** argv) {
    const std::string first = argc >= 2 ? argv[1] : "";
    if (argc == 2 && first == "--signal-instance") return EndBeforeServing(SignalInstance());
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::cout << c_usage;
        return EndBeforeServing(0);
    }
    if (argc == 2 && first == "--version") {
        std::cout << "hub-host " << AppUtils::AppBuildInfo().Version() << std::endl;
        return EndBeforeServing(0);
    }
    Options options;
    try {
        options = ParseArgs(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "hub-host: " << e.what() << std::endl;
        return EndBeforeServing(2);
    }
    // The channel's far end before anything else starts: a second one of the account is told
    // in one line, not thrown out of the hub's thread.
    std::unique_ptr<VdiApi::Host::ChannelHost> channelHost;
    if (options.vch && !options.isServer) {
        try {
            channelHost = std::make_unique<VdiApi::Host::ChannelHost>(VdpShim::ChannelFolder(),
                                                                      VdiApi::Shared::c_dynamicChannelName, true);
        } catch (const VdpShim::ChannelSocketError& e) {
            std::cerr << "hub-host: " << Utils::WideToUtf8(e.Text()) << std::endl;
            return EndBeforeServing(1);
        }
    }
    // The stop signals go to the watch below, whichever thread they would have hit: blocked
    // here, before any thread starts, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, sig);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::cerr << "hub-host: signalfd failed" << std::endl;
        return EndBeforeServing(1);
    }
    Utils::ExeName::Init(argc, argv, "{", "}");
    static_cast<void>(ObLog::Instance());
    // The channel server starts as its run modes do; the entry object lives to the end.
    std::unique_ptr<ServerEntryObj> entry;
    if (options.vch && options.isServer) {
        entry = std::make_unique<ServerEntryObj>(Utils::Utf8ToWide(options.config));
        VdiApi::Server::ApplyVdiCfgSettings();
    } else {
        static_cast<void>(AppUtils::AppSetupInit({Utils::Utf8ToWide(options.config)}));
    }

    std::atomic<bool> done{false};
    std::thread stopWatch([&, watchStdin = StdinCanEnd()] {
        WaitForStop(signals, watchStdin, done);
        g_stopAsked = true;
    });
    // Returns once the thread has stopped: by "request_exit", or by the host when a stop
    // signal came or standard input ended.
    {
        iCore::ThreadRunnerFunc runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Wait, "HubHost"),
                                       [&](iCore::MsgThread&) { new Host(options, std::move(channelHost)); });
    }
    done = true;
    stopWatch.join();
    ::close(signals);
    Print("hub stopped");
    return 0;
}

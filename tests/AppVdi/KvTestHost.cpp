// The key-value service alone in a process of its own, for the end-to-end tests: listens on
// a port of the system's choice at 127.0.0.1, prints "listening on <port>" once it does,
// and stops at the end of its standard input (or on any byte there). With
// "desktop-listener" the host service's listeners run beside it, as the service builds them,
// their sessions starting until the end ("desktop listening on <port>").
//     kv-test-host [emulate-bad-luid] [desktop-listener]

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "AppVdi/WinService/HostService.h"
#include "AppVdi/WinService/KeyValueServer.h"
#include "ObLogV2/ObLogRootV2.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using AppVdi::WinService::HostService;
using AppVdi::WinService::KeyValueServer;
using AppVdi::WinService::Session;

constexpr int c_listenPollMs = 10;

class KvHost : public iCore::MsgObject {
public:
    KvHost(bool emulateBadLuid, bool desktopListener) : iCore::MsgObject(ThreadOwned) {
        KeyValueServer::Options options{
            ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0), emulateBadLuid, nullptr, nullptr, false, nullptr};
        m_server = std::make_unique<KeyValueServer>(options);
        if (desktopListener) {
            // Each session reports a user process of a logon session of its own that never
            // connects: the desktop application's frames stay early.
            Session::SetUp setUp;
            setUp.m_identify = [this](const ObWebSock::SockAddrInfo&) {
                AppVdi::WinService::ProcInfo caller;
                caller.m_pid = 1;
                caller.m_luid = fmt::format(L"0-{}", ++m_sessions);
                return caller;
            };
            setUp.m_spawn = [](const AppVdi::WinService::ProcInfo& caller, int) { return caller; };
            m_service = std::make_unique<HostService>(ObLog::Root(), HostService::Settings{0, setUp, {}});
        }
        // The listeners report their ports through their logs only: asked until they have them.
        RunDelayed([this] { AnnouncePort(); }, c_listenPollMs, true);
    }
    ~KvHost() override {
        m_service.reset();
        m_server.reset();
    }

    void Stop() {
        PostLambda([this] { getMsgThread().Stop(); });
    }

private:
    void AnnouncePort() {
        if (m_announced || m_server->ListenPort() < 0) return;
        if (m_service && m_service->JsPort() < 0) return;
        m_announced = true;
        std::printf("listening on %d\n", m_server->ListenPort());
        if (m_service) std::printf("desktop listening on %d\n", m_service->JsPort());
        std::fflush(stdout);
    }

    std::atomic<int> m_sessions{0};  // counted by the set-up workers
    std::unique_ptr<KeyValueServer> m_server;
    std::unique_ptr<HostService> m_service;
    bool m_announced = false;
};

}  // namespace

int main(int argc, char** argv) {
    bool emulate = false;
    bool desktopListener = false;
    for (int i = 1; i < argc; ++i) {
        emulate = emulate || std::strcmp(argv[i], "emulate-bad-luid") == 0;
        desktopListener = desktopListener || std::strcmp(argv[i], "desktop-listener") == 0;
    }
    KvHost* host = nullptr;
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "ServiceSrv");
    iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { host = new KvHost(emulate, desktopListener); });
    char byte = 0;
    while (::read(0, &byte, 1) < 0) {
    }
    host->Stop();
    static_cast<void>(runner.JoinThread());
    return 0;
}

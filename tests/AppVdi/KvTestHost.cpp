// The key-value service alone in a process of its own, for the end-to-end tests: listens on
// a port of the system's choice at 127.0.0.1, prints "listening on <port>" once it does,
// and stops at the end of its standard input (or on any byte there).
//     kv-test-host [emulate-bad-luid]

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "AppVdi/WinService/KeyValueServer.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using AppVdi::WinService::KeyValueServer;

constexpr int c_listenPollMs = 10;

class KvHost : public iCore::MsgObject {
public:
    explicit KvHost(bool emulateBadLuid) : iCore::MsgObject(ThreadOwned) {
        KeyValueServer::Options options{
            ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0), emulateBadLuid, nullptr, nullptr, false, nullptr};
        m_server = std::make_unique<KeyValueServer>(options);
        // The listener reports its port through its log only: asked until it has one.
        RunDelayed([this] { AnnouncePort(); }, c_listenPollMs, true);
    }
    ~KvHost() override { m_server.reset(); }

    void Stop() {
        PostLambda([this] { getMsgThread().Stop(); });
    }

private:
    void AnnouncePort() {
        if (m_announced || m_server->ListenPort() < 0) return;
        m_announced = true;
        std::printf("listening on %d\n", m_server->ListenPort());
        std::fflush(stdout);
    }

    std::unique_ptr<KeyValueServer> m_server;
    bool m_announced = false;
};

}  // namespace

int main(int argc, char** argv) {
    const bool emulate = argc > 1 && std::strcmp(argv[1], "emulate-bad-luid") == 0;
    KvHost* host = nullptr;
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "ServiceSrv");
    iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { host = new KvHost(emulate); });
    char byte = 0;
    while (::read(0, &byte, 1) < 0) {
    }
    host->Stop();
    static_cast<void>(runner.JoinThread());
    return 0;
}

// 16 MiB one way through the media-bridge-control transports: ours over the virtual channel
// (the channel server's adapter over its channel handle, a client-role adapter over a
// channel host at the far end, our channel sockets between them) beside the TCP transports
// on loopback; the rate of each and ours/theirs.
//     VchVsTcp [MiB]

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AppUtils/AppConfig.h"
#include "BenchEnv.h"
#include "BenchLogs.h"
#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObNet/HostAddr.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Host/ChannelHost.h"
#include "VdiApi/Host/HostTransports.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiApi/Server/Transports.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdpShim/SocketChannel.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using Clock = std::chrono::steady_clock;
using Factory = std::function<std::unique_ptr<MediaBridgeControl::IMbcTransp>(
    iCore::MsgThread&, ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents&)>;

constexpr std::size_t c_chunk = 64 * 1024;
// The sender keeps at most this much on its way, as an application reading its peer's
// progress would: a burst of many MiB outgrows the channel handle's write queue.
constexpr std::size_t c_window = 1024 * 1024;
constexpr int c_limitS = 120;

// One end on a thread of its own: counts what it receives, says when it is connected.
class End : public MediaBridgeControl::IMbcTranspEvents {
public:
    explicit End(const Factory& factory) {
        OnThread([&] { m_transp = factory(*m_thread, ObLog::Root(), *this); });
    }
    ~End() override {
        OnThread([&] { m_transp.reset(); });
    }

    bool WaitConnected() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(c_limitS), [&] { return m_connected; });
    }
    bool WaitReceived(std::size_t bytes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(c_limitS), [&] { return m_received >= bytes; });
    }
    void Send(std::size_t bytes) {
        OnThread([&] {
            const Utils::ByteArray chunk(std::string(c_chunk, 'x'));
            for (std::size_t sent = 0; sent < bytes; sent += c_chunk) m_transp->SendData(chunk);
        });
    }

private:
    void OnStateChanged() override {
        const bool connected = m_transp && m_transp->GetTranspInfo().m_state == MediaBridgeControl::TranspState::Connected;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = connected;
        m_cond.notify_all();
    }
    void OnRecvData(const Utils::ByteArray& data) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_received += data.Size();
        m_cond.notify_all();
    }
    void OnThread(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_connected = false;
    std::size_t m_received = 0;
    std::unique_ptr<MediaBridgeControl::IMbcTransp> m_transp;
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "BenchEnd"),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
};

// MB/s from sender to receiver; 0 when the link did not come up or the bytes did not arrive.
double Rate(const char* name, const Factory& sender, const Factory& receiver, std::size_t bytes) {
    End to(receiver);
    End from(sender);
    if (!from.WaitConnected() || !to.WaitConnected()) {
        std::printf("%s: the link did not come up\n", name);
        return 0;
    }
    const Clock::time_point start = Clock::now();
    for (std::size_t sent = 0; sent < bytes; sent += c_window / 4) {
        if (sent > c_window && !to.WaitReceived(sent - c_window)) break;
        from.Send(c_window / 4);
    }
    if (!to.WaitReceived(bytes)) {
        std::printf("%s: not all bytes arrived within %d s\n", name, c_limitS);
        return 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = double(bytes) / 1e6 / seconds;
    std::printf("%s: %zu bytes in %.3f s, %.2f MB/s\n", name, bytes, seconds, rate);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    const std::size_t mib = argc > 1 ? BenchEnv::PositiveCount(argv[1], 4) : 16;
    if (argc > 2 || mib == 0) {
        std::fprintf(stderr, "usage: VchVsTcp [MiB, 1..9999]\n");
        return 2;
    }
    const std::size_t bytes = mib * 1024 * 1024;
    // Inside the run's private folder, so that a run that fails half-way leaves nothing either.
    std::string folderTemplate = (privateLog.Folder() / "vch-bench-XXXXXX").string();
    if (::mkdtemp(folderTemplate.data()) == nullptr) return 1;
    const std::filesystem::path folder = folderTemplate;
    AppUtils::AppConfigParams params;
    params.m_defaultDir = Utils::Utf8ToWide(folder.string());
    const AppUtils::AppConfig config(params);
    VdpShim::SetChannelFolder(folder / "vch");
    VdiApi::Server::ServerSettings settings;
    settings.m_remotingMode = "rdp";
    VdiApi::Server::ApplyServerSettings(settings);

    std::unique_ptr<VdiApi::Host::ChannelHost> host = std::make_unique<VdiApi::Host::ChannelHost>(
        VdpShim::ChannelFolder(), VdiApi::Shared::c_dynamicChannelName, true);
    const Factory vchServer = [](iCore::MsgThread& thread, ObLogV2::Log& log,
                                 MediaBridgeControl::IMbcTranspEvents& ev) {
        return VdiApi::Server::CreateMbcTransport(thread, log, ev, VdiApi::Shared::c_channelPacketSize);
    };
    const Factory vchClient = [&host](iCore::MsgThread& thread, ObLogV2::Log& log,
                                      MediaBridgeControl::IMbcTranspEvents& ev) {
        return VdiApi::Host::CreateMbcTransport(*host, thread, log, ev, VdiApi::Shared::c_channelPacketSize);
    };
    const double ours = Rate("virtual channel, both adapters", vchServer, vchClient, bytes);

    ObNet::HostAddr listening;
    std::mutex listenMutex;
    std::condition_variable listenCond;
    const Factory tcpServer = [&](iCore::MsgThread&, ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& ev) {
        ObNet::HostAddr addr;
        auto transp = MediaBridgeControl::CreateTcpSrvTransp(log, 0, ev, &addr, "127.0.0.1",
                                                             [](const ObNet::HostAddr&, const ObNet::HostAddr&) { return true; });
        const std::lock_guard<std::mutex> lock(listenMutex);
        listening = addr;
        listenCond.notify_all();
        return transp;
    };
    const Factory tcpClient = [&](iCore::MsgThread&, ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& ev) {
        std::unique_lock<std::mutex> lock(listenMutex);
        listenCond.wait(lock, [&] { return !listening.IsEmpty(); });
        return MediaBridgeControl::CreateTcpTransp(log, listening, ev);
    };
    // The receiver (the server) is made first, so the client finds its port.
    const double theirs = Rate("TCP on loopback", tcpClient, tcpServer, bytes);

    host.reset();
    VdpShim::SetChannelFolder({});
    std::filesystem::remove_all(folder);
    std::printf("ours/theirs: %.3f (target for ours: 2 MB/s)\n%s\n", theirs > 0 ? ours / theirs : 0.0,
                BenchEnv::MachineText().c_str());
    return ours > 0 && theirs > 0 ? 0 : 1;
}

// Bytes from the far side, cut into chunks of a chosen size, into the channel leg of an
// endpoint-side hub whose peer is connected: every packet they complete goes through the
// hub (records decompressed and turned into "recv" messages, statuses, context magic).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/Manager.h"
#include "VelorinVdi/Common/WsTranspEvents.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace VelorinVdi::Common;

// The local peer: connected, and what it is sent goes nowhere.
class Peer : public IWsTransp {
public:
    void Send(const std::wstring&) override {}
    Utils::NotificationHandle Subscribe(const Subscriber& fn) override { return m_notify.CreateHandle(fn); }
    bool IsConnected() override { return true; }
    std::size_t ReadMessageMax() const override { return 64 * 1024 * 1024; }

private:
    WsTranspNotification m_notify;
};

class Link : public MediaBridgeControl::IMbcTransp {
public:
    explicit Link(MediaBridgeControl::IMbcTranspEvents& events) : m_events(events) {}
    void SendData(const Utils::ByteArray&) override {}
    MediaBridgeControl::TranspStateInfo GetTranspInfo() override {
        return {MediaBridgeControl::TranspState::Connected, L"", L""};
    }
    void Disconnect(bool) override {}

    MediaBridgeControl::IMbcTranspEvents& m_events;
};

// The set-up of the process (the hub reads its configuration), a log root whose records go
// nowhere (the packet lines and dumps are built), and the hub's message thread.
struct World {
    World() {
        root.ChangeDirections([](ObLogV2::LogDirections& dirs) { dirs.Clear(); });
        log.SetLevel(ObLogV2::LevelToMask(16), true);
        // The external-command port (the listen port + 5) on a port that was free.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
        const int listenPort = std::max<int>(acceptor.local_endpoint().port(), 6) - 5;
        const auto config =
            Fuzz::WriteFile("hub.ini", "VelVdiWebSocketListenPort = " + std::to_string(listenPort) + "\n");
        ::setenv("XDG_DATA_HOME", Fuzz::WorkDir().c_str(), 1);
        const char* argv[] = {"fuzz-hub_leg", nullptr};
        if (!Utils::ExeName::IsInitialized()) Utils::ExeName::Init(1, argv, "{", "}");
        static_cast<void>(AppUtils::AppSetupInit({Utils::Utf8ToWide(config.string())}));
        runner = std::make_unique<iCore::ThreadRunnerFunc>(
            iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "HubFuzz"),
            [this](iCore::MsgThread& t) { thread = &t; });
    }

    ObLogV2::LogRoot root;
    ObLogV2::Log log{root.RootNode(), "Hub", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    iCore::MsgThread* thread = nullptr;
    std::unique_ptr<iCore::ThreadRunnerFunc> runner;
};

World& TheWorld() {
    static World* const world = new World();
    return *world;
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    World& world = TheWorld();
    Fuzz::Input input(data, size);
    const std::size_t chunkSize = 1 + input.Byte();
    const std::string_view stream = input.Rest();

    iCore::MsgThreadFnBlocked(*world.thread, [&] {
        Peer peer;
        Link* link = nullptr;
        auto hub =
            std::make_unique<Manager>(ManagerEnv{false,
                                                 world.log,
                                                 &peer,
                                                 [&link](ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents& events) {
                                                     TranspResult result;
                                                     auto made = boost::make_shared<Link>(events);
                                                     link = made.get();
                                                     result.m_transp = made;
                                                     return result;
                                                 },
                                                 {},
                                                 {},
                                                 std::nullopt});
        for (std::size_t pos = 0; pos < stream.size(); pos += chunkSize) {
            const std::size_t count = std::min(chunkSize, stream.size() - pos);
            link->m_events.OnRecvData(Utils::ByteArray(stream.data() + pos, count, count));
        }
        hub.reset();
    });
    return 0;
}

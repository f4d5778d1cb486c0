// Bytes from the far side, cut into chunks of a chosen size, into the channel leg of an
// endpoint-side hub whose peer is connected: every packet they complete goes through the
// hub (records decompressed and turned into "recv" messages, statuses, context magic).
// One hub serves the whole run, each input one connection of its channel (connected, the
// bytes, disconnected), as successive clients meet it: its external-command port listens
// once, not once per input. Every text the peer gets must be a protocol message, and no
// more "recv" messages may come out than an independent decoder finds data packets. Log
// levels that an input raises (context magic) are put back before the next one.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ExeName.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/Manager.h"
#include "VelorinVdi/Common/WsTranspEvents.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace VelorinVdi::Common;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The local peer: connected; every text it gets must be a JSON object with the protocol's
// "ver" and "type"; it counts the "recv" messages.
class Peer : public IWsTransp {
public:
    void Send(const std::wstring& text) override {
        const Utils::JsonNode message(text);  // a throw here is a fault
        Check(!message[L"ver"].ValueToString().empty());
        if (message[L"type"].ValueToString() == L"recv") ++m_recvs;
    }
    Utils::NotificationHandle Subscribe(const Subscriber& fn) override { return m_notify.CreateHandle(fn); }
    bool IsConnected() override { return true; }
    std::size_t ReadMessageMax() const override { return 64 * 1024 * 1024; }

    std::uint64_t m_recvs = 0;

private:
    WsTranspNotification m_notify;
};

class Link : public MediaBridgeControl::IMbcTransp {
public:
    explicit Link(MediaBridgeControl::IMbcTranspEvents& events) : m_events(events) {}
    void SendData(const Utils::ByteArray&) override {}
    MediaBridgeControl::TranspStateInfo GetTranspInfo() override {
        return {m_connected ? MediaBridgeControl::TranspState::Connected : MediaBridgeControl::TranspState::Disconnected,
                L"", L""};
    }
    void Disconnect(bool) override {}

    void SetConnected(bool connected) {
        m_connected = connected;
        m_events.OnStateChanged();
    }

    MediaBridgeControl::IMbcTranspEvents& m_events;

private:
    bool m_connected = true;
};

// Counts the data packets of the same chunks, decoded apart from the hub.
struct DataCounter : VelorinVdi::VirtChTunnel::IOwner {
    void OnPacket(const MbProtocol::Packet& packet) override {
        if (packet.As<VelorinVdi::VirtChTunnel::Data>()) ++m_data;
    }
    void SendRaw(const Utils::ByteArray&) override {}
    std::uint64_t m_data = 0;
};

// The set-up of the process (the hub reads its configuration), a log root whose records go
// nowhere (the packet lines and dumps are built), and the hub's message thread.
struct World {
    World() {
        Fuzz::Silence(root);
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
        // The process's levels as they are now (a change gives the previous text back).
        const auto previous = ObLog::Instance().SetLogLevels("R = 4");
        Check(previous.has_value() && ObLog::Instance().SetLogLevels(*previous).has_value());
        levels = *previous;
        runner = std::make_unique<iCore::ThreadRunnerFunc>(
            iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "HubFuzz"),
            [this](iCore::MsgThread& t) { thread = &t; });
        iCore::MsgThreadFnBlocked(*thread, [this] {
            peer = std::make_unique<Peer>();
            hub = std::make_unique<Manager>(ManagerEnv{
                false,
                log,
                peer.get(),
                [this](ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents& events) {
                    TranspResult result;
                    auto made = boost::make_shared<Link>(events);
                    link = made.get();
                    result.m_transp = made;
                    return result;
                },
                {},
                {},
                std::nullopt});
        });
    }

    ObLogV2::LogRoot root;
    ObLogV2::Log log{root.RootNode(), "Hub", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    std::string levels;
    iCore::MsgThread* thread = nullptr;
    std::unique_ptr<iCore::ThreadRunnerFunc> runner;
    // Made and used on the hub's thread only; they live as long as the process.
    std::unique_ptr<Peer> peer;
    Link* link = nullptr;
    std::unique_ptr<Manager> hub;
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
        DataCounter counter;
        VelorinVdi::VirtChTunnel::VirtChProto decoder(counter, false, world.log);
        const std::uint64_t recvsBefore = world.peer->m_recvs;
        world.link->SetConnected(true);
        for (std::size_t pos = 0; pos < stream.size(); pos += chunkSize) {
            const std::size_t count = std::min(chunkSize, stream.size() - pos);
            const Utils::ByteArray chunk(stream.data() + pos, count, count);
            world.link->m_events.OnRecvData(chunk);
            // As the leg does: after a bad packet, empty chunks take the packets behind it.
            bool taken = false;
            for (std::size_t attempt = 0; !taken && attempt <= stream.size(); ++attempt) {
                try {
                    decoder.Endpoint().PutData(attempt == 0 ? chunk : Utils::ByteArray());
                    taken = true;
                } catch (const std::exception&) {
                }
            }
            Check(taken);
        }
        world.link->SetConnected(false);
        // Data that waited for a peer would still leave as "recv" later; this peer is always
        // connected, so every one is delivered (or refused) with its packet.
        Check(world.peer->m_recvs - recvsBefore <= counter.m_data);
    });
    Check(ObLog::Instance().SetLogLevels(world.levels).has_value());
    return 0;
}

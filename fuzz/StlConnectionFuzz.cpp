// Bytes from the virtual channel into one end of a session-layer connection (server or
// client, chosen by the first byte), cut into chunks of a chosen size: the handshake, data,
// pings, disconnects and damaged packets they hold drive its state machine. Checks: every
// payload handed up came from the input's bytes, whole, and is at most the configured size;
// "connected" comes once per session; every chunk the connection sends is at most the
// transport's size, and together they read back as whole packets.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "SessTranspLayer/StlConnection.h"
#include "SessTranspLayer/StlPacketSerializer.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace SessTranspLayer;

constexpr std::uint32_t c_maxPayload = 4096;
constexpr std::uint64_t c_maxChunk = 1560;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string Text(const Utils::ByteArray& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// The transport below the connection (always connected) and the connection's user.
class Side : public IStlTransport, public IStl2Owner {
public:
    // IStlTransport
    bool IsConnected() override { return true; }
    void SetUser(IStlTransport2Owner& owner) override { m_user = &owner; }
    void Send(const Utils::ByteArray& data) override {
        Check(!data.IsEmpty() && data.Size() <= c_maxChunk);
        for (auto r = m_sent.ProcessData(data); r.m_packet || r.m_bytesDiscarded > 0; r = m_sent.ProcessBuffered()) {
            Check(r.m_bytesDiscarded == 0);
        }
    }

    // IStl2Owner
    void Connected(std::uint64_t) override {
        Check(!m_connected);
        m_connected = true;
    }
    void ReceiveData(const Utils::ByteArray& data, std::uint64_t) override {
        Check(m_connected && data.Size() <= c_maxPayload);
        m_received.insert(Text(data));
    }
    void Disconnected(DiscCause, std::uint64_t) override { m_connected = false; }

    IStlTransport2Owner* m_user = nullptr;
    std::set<std::string> m_received;
    // What the connection sent must end on a packet's end.
    StlPacketSerializer m_sent{c_maxPayload};

private:
    bool m_connected = false;
};

// The connection's log lines are built (packet dumps included) but go nowhere; its timers
// run on a message thread of its own.
struct World {
    World() {
        Fuzz::Silence(root);
        log.SetLevel(ObLogV2::LevelToMask(16), true);
        runner = std::make_unique<iCore::ThreadRunnerFunc>(
            iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "StlFuzz"),
            [this](iCore::MsgThread& t) { thread = &t; });
    }
    ObLogV2::LogRoot root;
    ObLogV2::Log log{root.RootNode(), "Stl", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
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
    const std::uint8_t steer = input.Byte();
    const std::size_t chunkSize = 1 + input.Byte() * 7u;
    const std::string_view stream = input.Rest();

    // The connection posts its state machine's events to its thread: each step is a turn of
    // its own, queued behind them, so they have run before the next chunk arrives.
    Side side;
    std::unique_ptr<StlConnection> conn;
    const auto onThread = [&world](const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*world.thread, fn); };
    onThread([&] {
        StlConfig config;
        config.m_mode = (steer & 1) != 0 ? 1 : 0;
        config.m_maxPacketSize = c_maxChunk;
        config.m_maxPayloadSize = c_maxPayload;
        config.m_fragTimeoutEnabled = (steer & 2) != 0;
        conn = std::make_unique<StlConnection>(config, world.log, side, side);
        Check(side.m_user != nullptr);
        if ((steer & 4) != 0) conn->Connect();
        side.m_user->OnTransportConnected();
    });
    for (std::size_t pos = 0; pos < stream.size(); pos += chunkSize) {
        const std::size_t count = std::min(chunkSize, stream.size() - pos);
        onThread([&] {
            side.m_user->OnTransportData(Utils::ByteArray(stream.data() + pos, count, count));
            // The user may send back within a session.
            if (conn->IsConnected() && (steer & 8) != 0) conn->SendData(Utils::ByteArray(std::string("echo")));
        });
    }
    onThread([&] {
        (void)conn->GetStatistics();
        if ((steer & 16) != 0) conn->Disconnect();
    });
    onThread([&] { conn.reset(); });
    // After a session ends the reader starts afresh at the next chunk, so a payload may lie
    // anywhere in the input (even inside another packet's): only its bytes are known.
    for (const std::string& payload : side.m_received) Check(stream.find(payload) != std::string_view::npos);
    Check(side.m_sent.BufferedSize() == 0);
    return 0;
}

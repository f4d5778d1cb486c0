// Bytes from the virtual channel: cut into chunks of a chosen size and fed to the tunnel's
// server endpoint, which decodes every packet they complete.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>

#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"

namespace {

struct Owner : VelorinVdi::VirtChTunnel::IOwner {
    void OnPacket(const MbProtocol::Packet& packet) override {
        // Every packet that reaches the owner was decoded into one of the tunnel's records.
        using namespace VelorinVdi::VirtChTunnel;
        if (!packet.As<Data>() && !packet.As<RemoteSideStatus>() && !packet.As<DataRefused>() && !packet.As<DataTaken>())
            __builtin_trap();
        ++m_packets;
    }
    void SendRaw(const Utils::ByteArray&) override {}
    std::uint64_t m_packets = 0;
};

// A root of its own whose records go nowhere: the packet lines (hex dumps included) are
// built, and no file grows with every input.
struct Logs {
    Logs() {
        Fuzz::Silence(root);
        tunnel.SetLevel(ObLogV2::LevelToMask(16), true);
    }
    ObLogV2::LogRoot root;
    ObLogV2::Log tunnel{root.RootNode(), "Tunnel", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
};

ObLogV2::Log& TheLog() {
    static Logs* const logs = new Logs();
    return logs->tunnel;
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::size_t chunkSize = 1 + input.Byte();
    const std::string_view stream = input.Rest();

    Owner owner;
    VelorinVdi::VirtChTunnel::VirtChProto proto(owner, true, TheLog());
    const auto feed = [&](const Utils::ByteArray& chunk) {
        // After a bad packet the bytes behind it wait for the next call: drain them with
        // empty chunks. Each failed call consumes at least one header, so this ends.
        for (int attempt = 0; attempt <= static_cast<int>(stream.size()); ++attempt) {
            try {
                proto.Endpoint().PutData(attempt == 0 ? chunk : Utils::ByteArray());
                return;
            } catch (const std::exception&) {
            }
        }
        __builtin_trap();
    };
    for (std::size_t pos = 0; pos < stream.size(); pos += chunkSize) {
        const std::size_t count = std::min(chunkSize, stream.size() - pos);
        feed(Utils::ByteArray(stream.data() + pos, count, count));
    }
    return 0;
}

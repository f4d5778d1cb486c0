// Bytes from the virtual channel as the session layer reads them: cut into chunks of sizes
// the input chooses and fed to the packet reader, which is drained after every chunk.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "SessTranspLayer/StlPacketSerializer.h"

namespace {

constexpr std::uint32_t c_maxPayload = 4096;

// A packet that comes out must be whole: its bytes written again read back the same.
void CheckPacket(const SessTranspLayer::StlPacket& p) {
    if (p.m_data.Size() != p.m_dataSize || p.m_dataSize > c_maxPayload) __builtin_trap();
    SessTranspLayer::StlPacketSerializer again;
    const auto r = again.ProcessData(SessTranspLayer::StlPacketSerializer::Serialize(p));
    if (!r.m_packet || r.m_bytesDiscarded != 0 || r.m_packet->m_data != p.m_data ||
        r.m_packet->m_headerCrc != p.m_headerCrc) {
        __builtin_trap();
    }
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    // First byte: how many chunk sizes follow (1 .. 8); the sizes are used in turn.
    std::vector<std::size_t> sizes(1 + input.Byte() % 8);
    for (auto& s : sizes) s = 1 + input.Byte() * 7u;
    const std::string_view stream = input.Rest();

    SessTranspLayer::StlPacketSerializer reader(c_maxPayload);
    std::size_t turn = 0;
    for (std::size_t pos = 0; pos < stream.size(); ++turn) {
        const std::size_t count = std::min(sizes[turn % sizes.size()], stream.size() - pos);
        for (auto r = reader.ProcessData(Utils::ByteArray(stream.data() + pos, count, count));
             r.m_packet || r.m_bytesDiscarded > 0; r = reader.ProcessBuffered()) {
            if (r.m_packet) CheckPacket(*r.m_packet);
        }
        pos += count;
        // Drained: what stays is less than one packet of the largest payload.
        if (reader.BufferedSize() >= SessTranspLayer::c_packHeaderSize + c_maxPayload) __builtin_trap();
        if (reader.BufferCapacity() > 2 * (SessTranspLayer::c_packHeaderSize + c_maxPayload) + 4096) __builtin_trap();
    }
    return 0;
}

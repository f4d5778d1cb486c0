// The packet format for the Python check: "write" prints packets we make, "read <hex>"
// prints what our reader takes out of the given bytes.
//   write: one line per packet: srcId sessionId num cmd payload-hex packet-hex
//   read:  one line per packet: srcId sessionId num cmd payload-hex; then "discarded N"

#include <cstdio>
#include <string>
#include <vector>

#include "SessTranspLayer/StlPacketSerializer.h"

namespace {

using SessTranspLayer::StlCmd;
using SessTranspLayer::StlPacket;
using SessTranspLayer::StlPacketSerializer;

std::string Hex(const Utils::ByteArray& a) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < a.Size(); ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", a[i]);
        out += buf;
    }
    return out.empty() ? "-" : out;
}

void PrintFields(const StlPacket& p) {
    std::printf("%llu %u %u %u %s", static_cast<unsigned long long>(p.m_srcId), p.m_sessionId, p.m_num, p.m_cmd,
                Hex(p.m_data).c_str());
}

int Write() {
    const std::vector<StlPacket> packets = {
        StlPacket(1, 2, 3, StlCmd::cmdConnect, {}),
        StlPacket(1, 2, 3, StlCmd::cmdData, Utils::ByteArray(std::string("abc"))),
        StlPacket(0xFEDCBA9876543210ull, 0xFFFFFFFF, 65535, StlCmd::cmdPong, {}),
        StlPacket(42, 7, 9, StlCmd::cmdData, Utils::ByteArray(std::string(3000, 'z'))),
    };
    for (const auto& p : packets) {
        PrintFields(p);
        std::printf(" %s\n", Hex(StlPacketSerializer::Serialize(p)).c_str());
    }
    return 0;
}

int Read(const std::string& hex) {
    Utils::ByteArray bytes(hex.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto b = static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16));
        bytes.Append(&b, 1, false);
    }
    StlPacketSerializer reader;
    std::uint64_t discarded = 0;
    for (auto r = reader.ProcessData(bytes); r.m_packet || r.m_bytesDiscarded > 0; r = reader.ProcessBuffered()) {
        discarded += r.m_bytesDiscarded;
        if (!r.m_packet) continue;
        PrintFields(*r.m_packet);
        std::printf("\n");
    }
    std::printf("discarded %llu\n", static_cast<unsigned long long>(discarded));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write") return Write();
    if (mode == "read" && argc > 2) return Read(argv[2]);
    std::fprintf(stderr, "usage: %s write | read <hex>\n", argv[0]);
    return 2;
}

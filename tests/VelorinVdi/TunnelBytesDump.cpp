// Prints packets and compressed texts of the tunnel as JSON lines, for a check by an
// independent implementation (check_tunnel_bytes.py: Python's zlib and its own decoder).
#include <cstdio>
#include <string>

#include "MbProtocol/MbPacket.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/Compression.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"

namespace {

std::string Hex(const Utils::ByteArray& bytes) {
    std::string out;
    // Room for two digits and the terminating null. Bytes 0x0a and 0xff come out as "0aff".
    char buf[3];
    for (std::size_t i = 0; i < bytes.Size(); ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", bytes.Data()[i]);
        out += buf;
    }
    return out;
}

MbProtocol::PackHeader Header(int isRequest, int cmd, unsigned toDispatch, unsigned toReply) {
    MbProtocol::PackHeader h;
    h.isRequest = static_cast<std::uint8_t>(isRequest);
    h.cmd = MbProtocol::CommandId(cmd);
    h.contextToDispatch = MbProtocol::ContextId(toDispatch);
    h.contextToReply = MbProtocol::ContextId(toReply);
    h.ver = 1;
    return h;
}

// The text goes into just one of the two payload fields. The line also carries the original text,
// in hex so that quotes or control bytes cannot break the JSON, and the reader can compare it with
// what it decodes from the packet.
void PrintData(const MbProtocol::PackHeader& h, std::int64_t id, const std::string& text, bool compress) {
    VelorinVdi::VirtChTunnel::Data data;
    data.m_id = id;
    if (compress)
        data.m_binData = VelorinVdi::Common::ZlipCompress(text.data(), text.size(), std::nullopt, nullptr);
    else
        data.m_strData = text;
    std::printf("{\"kind\": \"data\", \"packet\": \"%s\", \"id\": %lld, \"text\": \"%s\", \"compressed\": %s}\n",
                Hex(MbProtocol::MakePacket(h, data)).c_str(), static_cast<long long>(id),
                Hex(Utils::ByteArray(text)).c_str(), compress ? "true" : "false");
}

}  // namespace

int main() {
    PrintData(Header(0, 0, 0, 0), 5, "abc", false);
    PrintData(Header(1, 0, 1234, 5678), -1, std::string(40, 'q'), false);
    // 70000 bytes is more than a 16-bit length can express (65535).
    PrintData(Header(1, 0, 0, 0), 300, std::string(70000, 'z'), false);
    // The id needs more than 32 bits, and each of the 3000 characters takes two UTF-8 bytes, so
    // 6000 bytes are compressed.
    PrintData(Header(0, 0, 0, 0), 1LL << 40, Utils::WideToUtf8(std::wstring(3000, L'\x416')), true);
    // A context with its top bit set, together with a negative id, shows whether the reader keeps
    // signed and unsigned values apart.
    PrintData(Header(1, 0, 0xA2000001, 0), -70000, "{\"type\": \"send\", \"data\": \"x\"}", true);
    VelorinVdi::VirtChTunnel::RemoteSideStatus status;
    status.m_connected = true;
    // The connected value is written out by hand and must match the field set above.
    std::printf("{\"kind\": \"status\", \"packet\": \"%s\", \"connected\": true}\n",
                Hex(MbProtocol::MakePacket(Header(0, 1, 0xA2FFFFFF, 0), status)).c_str());
    return 0;
}

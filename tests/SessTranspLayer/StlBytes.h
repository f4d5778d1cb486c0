/*
 * Builds byte arrays and packets for the tests and turns payloads back into text. Packet goes
 * through the program's own serializer and ParseAll through its reader, so the two together make a
 * round trip.
 */
#pragma once

// Byte helpers of the session-layer tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "SessTranspLayer/StlPacketSerializer.h"
#include "Utils/ByteArray.h"

namespace StlTest {

inline Utils::ByteArray Bytes(std::initializer_list<int> values) {
    // The number only reserves room: the array starts empty and grows by Append. The extra one
    // keeps it above zero for an empty list.
    Utils::ByteArray out(values.size() + 1);
    for (int v : values) {
        const auto b = static_cast<unsigned char>(v);
        out.Append(&b, 1, false);
    }
    return out;
}

inline Utils::ByteArray Text(const std::string& s) { return s.empty() ? Utils::ByteArray(1) : Utils::ByteArray(s); }

inline std::string AsText(const Utils::ByteArray& a) {
    return a.IsEmpty() ? std::string() : std::string(reinterpret_cast<const char*>(a.Data()), a.Size());
}

inline Utils::ByteArray Concat(std::initializer_list<Utils::ByteArray> parts) {
    Utils::ByteArray out(1);
    for (const auto& p : parts) {
        if (!p.IsEmpty()) out.Append(p, true);
    }
    return out;
}

inline Utils::ByteArray Packet(SessTranspLayer::StlCmd::Value cmd, const std::string& payload = {},
                               std::uint32_t sessionId = 2, std::uint16_t num = 3, std::uint64_t srcId = 1) {
    // An empty payload becomes a default-constructed array, not one with reserved room.
    return SessTranspLayer::StlPacketSerializer::Serialize(
        SessTranspLayer::StlPacket(srcId, sessionId, num, cmd, payload.empty() ? Utils::ByteArray() : Utils::ByteArray(payload)));
}

// Every packet a byte stream holds, read in one go.
inline std::vector<SessTranspLayer::StlPacket> ParseAll(const std::vector<Utils::ByteArray>& chunks) {
    SessTranspLayer::StlPacketSerializer reader;
    std::vector<SessTranspLayer::StlPacket> out;
    for (const auto& c : chunks) {
        // Discarded bytes are skipped without a report, and a packet still incomplete after the
        // last chunk is lost with the reader.
        for (auto r = reader.ProcessData(c); r.m_packet || r.m_bytesDiscarded > 0; r = reader.ProcessBuffered()) {
            if (r.m_packet) out.push_back(*r.m_packet);
        }
    }
    return out;
}

}  // namespace StlTest

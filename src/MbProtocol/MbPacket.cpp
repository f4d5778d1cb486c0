/*
 * Turns a received header and body into a checked, decoded packet and formats packets as log text.
 * The constructor keeps both and, unless the list keeps packets raw, lets Init check direction,
 * version and command before the body is decoded; a returned reason or a caught exception becomes
 * one BadIncomingPacket. That exception's text comes from the same ToString as the log lines, so
 * formatting has to work on a half-filled packet.
 */
#include "MbProtocol/MbPacket.h"

#include <charconv>
#include <exception>
#include <unordered_map>

#include "ESS/Raise.h"
#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace MbProtocol {

namespace {

constexpr std::size_t c_dumpBytes = 16;
// More than any command list has types: a caller naming arbitrary types cannot grow it.
constexpr std::size_t c_knownTypeNames = 256;

}  // namespace

std::string ShortTypeName(const std::string& typeName) {
    // Every logged packet names its type, and demangling costs more than the rest of the
    // line: each thread keeps the few names its command lists use.
    thread_local std::unordered_map<std::string, std::string> t_known;
    const auto known = t_known.find(typeName);
    if (known != t_known.end()) return known->second;
    std::string name = Platform::FormatTypeidName(typeName.c_str());
    // "A::B" becomes "B"; a name without a colon stays whole.
    const auto colon = name.rfind(':');
    if (colon != std::string::npos) name.erase(0, colon + 1);
    if (t_known.size() < c_knownTypeNames) t_known.emplace(typeName, name);
    return name;
}

Packet::Packet(int expectedVersion, const StreamPackHeader& header, const Utils::ByteArray& payload,
               const CommandList& commands)
    : m_expectedVersion(expectedVersion), m_header(header), m_payload(payload) {
    // A raw packet is left without type name and object, so As() asserts on it.
    if (commands.KeepRaw()) return;
    std::string reason;
    try {
        reason = Init(commands);
    } catch (const ESS::BaseException& e) {
        ThrowBadPacket(Utils::WideToUtf8(e.Text()));
    } catch (const std::exception& e) {
        ThrowBadPacket(e.what());
    }
    if (!reason.empty()) ThrowBadPacket(reason);
}

std::string Packet::Init(const CommandList& commands) {
    if ((m_header.isRequest != 0) != commands.IsRequest()) return "Bad req/resp in packet";
    // Compared in 64 bits, so that a received 0xFFFFFFFF stays 4294967295 and cannot equal an
    // expected version of -1.
    if (static_cast<std::int64_t>(m_header.ver) != m_expectedVersion)
        return "Bad version " + std::to_string(m_header.ver);
    const std::int32_t cmd = m_header.cmd.Value();
    if (cmd >= 0 && static_cast<std::size_t>(cmd) >= commands.Count()) return "bad command";
    // A negative id is an index error of the list, reported as a bad packet by the caller.
    const CommandList::Info& entry = commands.Entry(static_cast<std::size_t>(cmd));
    // Set before the body is decoded: if Create throws, the error text can already name the type.
    m_commandType = entry.m_name;
    m_silent = entry.m_silent;
    m_data = commands.Create(m_header.cmd, m_payload);
    ESS_ASSERT(m_data);
    return {};
}

void Packet::ThrowBadPacket(const std::string& reason) const {
    ESS_THROW(BadIncomingPacket, "Bad incoming packet " + ToString(true) + "; " + reason);
}

namespace {

template <class Number>
void AppendNumber(std::string& text, Number value) {
    // The longest 64-bit number takes 20 characters, and to_chars adds no terminator, hence the
    // append up to its end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

}  // namespace

std::string Packet::HeaderText(const PackHeader& header, const std::string& typeName, std::uint64_t dataSize) {
    // Built in place: the text goes into a log line for every packet.
    std::string text;
    text.reserve(160 + typeName.size());
    text += "PACKET ";
    text += header.isRequest != 0 ? "req" : "resp";
    text += " cmd = ";
    AppendNumber(text, header.cmd.Value());
    if (!typeName.empty()) {
        text += " [";
        text += ShortTypeName(typeName);
        text += ']';
    }
    text += " contextToDispatch = ";
    AppendNumber(text, header.contextToDispatch.Signed());
    text += " contextToReply = ";
    AppendNumber(text, header.contextToReply.Signed());
    text += " ver = ";
    // Printed signed: a version of 0xFFFFFFFF shows as -1 here, but as 4294967295 in Init's "Bad
    // version" reason.
    AppendNumber(text, static_cast<std::int32_t>(header.ver));
    text += " data[";
    AppendNumber(text, dataSize);
    text += ']';
    return text;
}

std::string Packet::ToString(const PackHeader& header, const Utils::ByteArray& payload, const std::string& typeName,
                             bool dump, bool payloadHasHeader) {
    const std::size_t payloadOffset = payloadHasHeader ? HeaderSize() : 0;
    // Keeps the subtraction below from wrapping. A whole packet of 34 bytes gives 34 - 25 = 9, the
    // same "data[9]" that its receiver prints for the body alone.
    ESS_ASSERT(payloadOffset <= payload.Size());
    const std::uint64_t dataSize = payload.Size() - payloadOffset;
    std::string text = HeaderText(header, typeName, dataSize);
    if (dump) text += " {" + (dataSize == 0 ? std::string() : payload.ToString(c_dumpBytes, payloadOffset)) + "}";
    return text;
}

std::string Packet::ToString(bool dump) const { return ToString(m_header, m_payload, m_commandType, dump, false); }

}  // namespace MbProtocol

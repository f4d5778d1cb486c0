#pragma once

#include <memory>
#include <string>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "MbProtocol/MbCommand.h"
#include "MbProtocol/MbStream.h"
#include "Utils/ByteArray.h"

namespace MbProtocol {

// Every way in which a received packet cannot be decoded ends in this exception.
class BadIncomingPacket : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// The class name of a run-time type name: prettified, then cut after its last ':'.
std::string ShortTypeName(const std::string& typeName);

// One received packet: its header, its body and, unless the command list keeps packets
// raw, the object decoded from the body.
class Packet {
public:
    // Throws BadIncomingPacket when the list decodes packets and this one cannot be.
    Packet(int expectedVersion, const StreamPackHeader& header, const Utils::ByteArray& payload,
           const CommandList& commands);
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // Validates and decodes; an empty text on success, else the reason.
    std::string Init(const CommandList& commands);
    [[noreturn]] void ThrowBadPacket(const std::string& reason) const;

    // The decoded object when it is a T, else null. Only for decoded packets.
    template <class T>
    std::shared_ptr<T> As() const {
        ESS_ASSERT(!m_commandType.empty() && m_data);
        if (m_commandType != CommandList::TypeName<T>()) return nullptr;
        auto res = std::dynamic_pointer_cast<T>(m_data);
        ESS_ASSERT(res != 0);
        return res;
    }

    const PackHeader& Header() const { return m_header; }
    const Utils::ByteArray& Payload() const { return m_payload; }
    const std::string& CommandType() const { return m_commandType; }
    bool Silent() const { return m_silent; }
    const PayloadPtr& Data() const { return m_data; }

    // "PACKET req cmd = 1 [Data] contextToDispatch = ... ver = 1 data[9]", with a hex dump
    // of up to 16 body bytes when dump is set. payloadHasHeader: payload is a whole packet.
    static std::string ToString(const PackHeader& header, const Utils::ByteArray& payload,
                                const std::string& typeName, bool dump, bool payloadHasHeader);
    std::string ToString(bool dump) const;
    // The text without a dump, for a body of dataSize bytes.
    static std::string HeaderText(const PackHeader& header, const std::string& typeName, std::uint64_t dataSize);

private:
    const int m_expectedVersion;
    const PackHeader m_header;
    const Utils::ByteArray m_payload;
    std::string m_commandType;
    bool m_silent = false;
    PayloadPtr m_data;
};

// The complete packet of an object: the 25 header bytes, then its MessagePack body. The
// body is written once, behind room kept for the header.
template <class T>
Utils::ByteArray MakePacket(const PackHeader& header, const T& object) {
    Utils::ByteArray serializedData(HeaderSize());
    serializedData.Resize(HeaderSize());
    ObMeta::ObMetaMsgpackSerializer::Serialize(object, serializedData);
    const auto bodySize = serializedData.Size() - HeaderSize();
    ESS_ASSERT(bodySize <= 0xFFFFFFFFu);
    const Utils::ByteArray headerBytes = MakeStreamHeader(header, static_cast<std::uint32_t>(bodySize));
    ESS_ASSERT(headerBytes.Size() == HeaderSize());
    ESS_ASSERT(serializedData.Size() >= HeaderSize());
    std::copy(headerBytes.Data(), headerBytes.Data() + HeaderSize(), serializedData.Data());
    return serializedData;
}

}  // namespace MbProtocol

/*
 * Moves packets between an endpoint's transport and its contexts. Outgoing bytes are measured
 * against the payload limit, logged if wanted and handed to the send function; incoming bytes go
 * through the receiver, and each packet it completes is dispatched before the next is taken out.
 * InitReceiver must run before PutData, as it creates the receiver that PutData uses.
 */
#include "MbProtocol/MbProto.h"

#include <string>

#include "ESS/Raise.h"
#include "ObLogV2/ObLogTagV2.h"

namespace MbProtocol {

// The default context is built before m_log exists. That works because id 0 skips registration,
// which would write to the log through GetLog().
MbProtoBase::MbProtoBase(bool isServer, ObLogV2::Log& parentLog, const SendFn& sendFn, const PacketHandler& packetHook)
    : m_isServer(isServer),
      m_defaultContext(*this, ContextId(0), "default", packetHook),
      m_log(parentLog, "proto", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_sendFn(sendFn) {
    ESS_ASSERT(m_sendFn);
}

void MbProtoBase::InitReceiver(int version, const CommandList& inList, std::uint32_t maxPayloadSize) {
    m_maxPayloadSize = maxPayloadSize;
    m_receiver = std::make_unique<PackReceiver>(version, inList, maxPayloadSize);
}

void MbProtoBase::SendPacket(const PackHeader& header, const Utils::ByteArray& bytes, const std::string& typeName,
                             bool silent) {
    // The bytes must begin with a full header, or this subtraction wraps; 34 bytes carry a payload
    // of 9.
    const std::uint64_t payloadSize = bytes.Size() - HeaderSize();
    if (payloadSize > m_maxPayloadSize) {
        ESS_THROW(PayloadTooLarge, "payload size " + std::to_string(payloadSize) + " is above the limit " +
                                       std::to_string(m_maxPayloadSize));
    }
    if (!silent) {
        if (m_log.Active(TagPacket::Instance().Level()))
            m_log.Add(ObLogV2::TagInfo(), "Sending {}", Packet::ToString(header, bytes, typeName, true, true));
        else if (m_log.Active(ObLogV2::TagLogTrace().Level()))  // a line per packet: only when tracing
            m_log.Add(ObLogV2::TagLogTrace(), "Sending {}", Packet::ToString(header, bytes, typeName, false, true));
    }
    m_sendFn(bytes);
}

void MbProtoBase::PutData(const Utils::ByteArray& data) {
    m_receiver->AddData(data);
    while (const std::shared_ptr<Packet> packet = m_receiver->GetPacket()) Dispatch(*packet);
}

void MbProtoBase::Dispatch(const Packet& packet) {
    Context* pFound = Find(packet.Header().contextToDispatch);
    // An id that no registered context has goes straight to the default handler, as does id 0.
    const Context& context = pFound != nullptr ? *pFound : m_defaultContext;
    if (!packet.Silent()) {
        const std::string prefix = "Dispatch to " + context.ToString() + "; ";
        if (m_log.Active(TagPacket::Instance().Level()))
            m_log.Add(TagPacket::Instance(), "{}{}", prefix, packet.ToString(true));
        else if (m_log.Active(ObLogV2::TagLogTrace().Level()))
            m_log.Add(ObLogV2::TagLogTrace(), "{}{}", prefix, packet.ToString(false));
    }
    bool ok = context.Handler()(packet);
    // Only a registered context's refusal earns a second try; when the default handler refuses
    // too, the assertion below reports the packet as unhandled.
    if (!ok && !context.IsDefault()) {
        m_log.Add(ObLogV2::TagWarning(), "Packet was not dispatched, try with default handler");
        ok = m_defaultContext.Handler()(packet);
    }
    ESS_ASSERT(ok);
}

}  // namespace MbProtocol

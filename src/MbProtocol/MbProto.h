#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "MbProtocol/MbCommand.h"
#include "MbProtocol/MbContext.h"
#include "MbProtocol/MbPacket.h"
#include "MbProtocol/PackReceiver.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Utils/ByteArray.h"

namespace MbProtocol {

// Hands one complete packet to the transport.
using SendFn = std::function<void(const Utils::ByteArray&)>;

// Send's refusal of an object whose body is above the endpoint's payload bound: the far
// side's endpoint reads with the same bound and would drop the packet unseen, so nothing
// goes out.
class PayloadTooLarge : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// The non-template half of the endpoint: logging and dispatch.
class MbProtoBase : public ContextHandler {
public:
    ObLogV2::Log& GetLog() override { return m_log; }

    // Feeds received bytes and dispatches every packet they complete. A bad check sum, a
    // bad packet or a handler's exception ends the call; bytes behind it stay buffered and
    // are taken by the next call (an empty chunk drains them).
    void PutData(const Utils::ByteArray& data);
    // Drops the received bytes of a packet not yet complete (the link they came on has
    // ended); returns their count.
    std::uint64_t DropPartialPacket() { return m_receiver->Reset(); }

protected:
    MbProtoBase(bool isServer, ObLogV2::Log& parentLog, const SendFn& sendFn, const PacketHandler& packetHook);

    void InitReceiver(int version, const CommandList& inList, std::uint32_t maxPayloadSize);
    void SendPacket(const PackHeader& header, const Utils::ByteArray& bytes, const std::string& typeName, bool silent);

    const bool m_isServer;

private:
    void Dispatch(const Packet& packet);

    Context m_defaultContext;
    ObLogV2::Log m_log;
    const SendFn m_sendFn;
    std::uint32_t m_maxPayloadSize = c_defaultMaxPayloadSize;
    std::unique_ptr<PackReceiver> m_receiver;
};

// The protocol endpoint: sends typed objects as packets through the send function and
// dispatches every received packet to a context (the packet hook when no registered
// context claims it). The server end sends responses and accepts requests.
template <int Version, class RequestList, class RespList>
class MbProto : public MbProtoBase {
public:
    MbProto(bool isServer, ObLogV2::Log& parentLog, const SendFn& sendFn, const PacketHandler& packetHook,
            std::uint32_t maxPayloadSize = c_defaultMaxPayloadSize)
        : MbProtoBase(isServer, parentLog, sendFn, packetHook),
          m_outList(isServer ? static_cast<const CommandList&>(m_respList) : m_requestList),
          m_inList(isServer ? static_cast<const CommandList&>(m_requestList) : m_respList) {
        InitReceiver(Version, m_inList, maxPayloadSize);
    }

    // Throws PayloadTooLarge, sending nothing, when the object's body is above
    // maxPayloadSize: the bound under which the far side's endpoint reads it.
    template <class T>
    void Send(ContextId contextToDispatch, ContextId contextToReply, const T& object) {
        const std::string typeName = CommandList::TypeName<T>();
        const CommandId cmd = m_outList.TypeToCommand(typeName);
        if (cmd.IsBad()) ESS_HALT("Sending bad packet with type " + typeName);
        const bool silent = m_outList.GetInfoFlag(cmd.Value());
        PackHeader header;
        header.isRequest = m_isServer ? 0 : 1;
        header.cmd = cmd;
        header.contextToDispatch = contextToDispatch;
        header.contextToReply = contextToReply;
        header.ver = Version;
        SendPacket(header, MakePacket(header, object), typeName, silent);
    }

private:
    RequestList m_requestList;
    RespList m_respList;
    const CommandList& m_outList;
    const CommandList& m_inList;
};

}  // namespace MbProtocol

#pragma once

#include <memory>

#include "MbProtocol/MbCommand.h"
#include "MbProtocol/MbProto.h"
#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"
#include "VelorinVdi/VirtChTunnel/TunnelRecords.h"

namespace VelorinVdi::VirtChTunnel {

namespace details {

class RequestList : public MbProtocol::CommandList {
public:
    RequestList() : CommandList(true, false) {
        Add<Data>();
        Add<RemoteSideStatus>();
        Add<DataRefused>();
        Add<DataTaken>();
    }
};

class RespList : public MbProtocol::CommandList {
public:
    RespList() : CommandList(false, false) {
        Add<Data>();
        Add<RemoteSideStatus>();
        Add<DataRefused>();
        Add<DataTaken>();
    }
};

}  // namespace details

// The owner of the tunnel's endpoint: gets every received packet and writes finished
// packets to the transport.
class IOwner : public Utils::IBasicInterface {
public:
    virtual void OnPacket(const MbProtocol::Packet& packet) = 0;
    virtual void SendRaw(const Utils::ByteArray& packet) = 0;
};

using Proto = MbProtocol::MbProto<1, details::RequestList, details::RespList>;

// The tunnel's endpoint. No context but the default one: every received packet goes to
// the owner's OnPacket and counts as handled.
class VirtChProto {
public:
    VirtChProto(IOwner& owner, bool isServer, ObLogV2::Log& log);

    Proto& Endpoint() { return m_proto; }

private:
    IOwner& m_owner;
    Proto m_proto;
};

}  // namespace VelorinVdi::VirtChTunnel

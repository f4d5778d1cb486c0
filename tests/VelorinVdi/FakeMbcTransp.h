#pragma once

// The channel leg's transport as a test drives it, and the far side's endpoint. The test
// sets the state (SetState, which notifies the leg like a real transport, at once or at
// TellState), hands the leg bytes (Receive), reports a send backlog (Backlog), and reads
// back, as packets of the far side, what the leg sent and each hold of its receiving it
// asked (m_holds). All on the leg's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MbProtocol/MbPacket.h"
#include "MediaBridgeControl/MbcTransport.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/TunnelText.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"

namespace HubTesting {

using MediaBridgeControl::TranspState;

class FakeMbcTransp : public MediaBridgeControl::IMbcTransp {
public:
    explicit FakeMbcTransp(MediaBridgeControl::IMbcTranspEvents& events, TranspState state = TranspState::Connected)
        : m_events(events), m_info{state, L"", L"sent 0"} {}

    void SendData(const Utils::ByteArray& data) override { m_sent.push_back(data); }
    MediaBridgeControl::TranspStateInfo GetTranspInfo() override { return m_info; }
    void Disconnect(bool) override {}
    void HoldReceive(bool hold) override { m_holds.push_back(hold); }
    std::wstring WhyNoLink() override { return m_whyNoLink; }

    // tell false: the state changes as a real link's does before its posted report arrives;
    // TellState sends the report.
    void SetState(TranspState state, const std::wstring& text = L"", bool tell = true) {
        m_info.m_state = state;
        m_info.m_text = text;
        if (tell) TellState();
    }
    void TellState() { m_events.OnStateChanged(); }
    void Receive(const Utils::ByteArray& bytes) { m_events.OnRecvData(bytes); }
    void Backlog(bool full) { m_events.OnSendBacklog(full); }

    std::vector<Utils::ByteArray> m_sent;
    std::vector<bool> m_holds;
    std::wstring m_whyNoLink;

private:
    MediaBridgeControl::IMbcTranspEvents& m_events;
    MediaBridgeControl::TranspStateInfo m_info;
};

// The other end of the tunnel: packs objects as that side sends them and decodes what
// this side sent.
class FarSide : public VelorinVdi::VirtChTunnel::IOwner {
public:
    struct Received {
        std::string type;  // "Data", "RemoteSideStatus", "DataRefused", "DataTaken"
        std::uint32_t contextToDispatch;
        std::uint32_t contextToReply;
        std::string text;     // the Data's text (uncompressed), "true"/"false", the refusal's reason
        std::int64_t id = 0;  // the Data's id, the refused one's, the count taken
        bool zipped = false;  // the Data travelled compressed
    };

    FarSide(bool isServer, ObLogV2::Log& log) : m_log(log), m_proto(*this, isServer, log) {}

    template <class T>
    Utils::ByteArray Pack(const T& object, std::uint32_t contextToDispatch = 0) {
        m_packed = {};
        m_proto.Endpoint().Send(MbProtocol::ContextId(contextToDispatch), MbProtocol::ContextId(0), object);
        return m_packed;
    }

    // The packets in the bytes this side's transport sent.
    std::vector<Received> Decode(const std::vector<Utils::ByteArray>& sent) {
        m_received.clear();
        for (const Utils::ByteArray& bytes : sent) m_proto.Endpoint().PutData(bytes);
        return m_received;
    }

private:
    void OnPacket(const MbProtocol::Packet& packet) override {
        Received r{packet.CommandType(),
                   packet.Header().contextToDispatch.Value(),
                   packet.Header().contextToReply.Value(),
                   {}};
        if (const auto data = packet.As<VelorinVdi::VirtChTunnel::Data>()) {
            r.type = "Data";
            r.text = Utils::WideToUtf8(VelorinVdi::Common::UnpackTunnelText(*data, m_log));
            r.id = data->m_id;
            r.zipped = !data->m_binData.IsEmpty();
        } else if (const auto status = packet.As<VelorinVdi::VirtChTunnel::RemoteSideStatus>()) {
            r.type = "RemoteSideStatus";
            r.text = status->m_connected ? "true" : "false";
        } else if (const auto refused = packet.As<VelorinVdi::VirtChTunnel::DataRefused>()) {
            r.type = "DataRefused";
            r.text = refused->m_reason;
            r.id = refused->m_id;
        } else if (const auto taken = packet.As<VelorinVdi::VirtChTunnel::DataTaken>()) {
            r.type = "DataTaken";
            r.id = static_cast<std::int64_t>(taken->m_count);
        }
        m_received.push_back(r);
    }
    void SendRaw(const Utils::ByteArray& packet) override { m_packed = packet; }

    ObLogV2::Log& m_log;
    VelorinVdi::VirtChTunnel::VirtChProto m_proto;
    Utils::ByteArray m_packed;
    std::vector<Received> m_received;
};

}  // namespace HubTesting

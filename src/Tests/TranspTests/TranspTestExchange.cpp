/*
 * Keeps the send window and the confirmations of one session in four packet numbers, all starting
 * at -1. Sending advances m_sentNum and copies m_recvNum into m_sentConf; receiving updates
 * m_peerConf and m_recvNum. The difference of the first pair limits sending, that of the second
 * decides when a confirmation is due. There is no locking, so the calls belong on one thread.
 */
#include "Tests/TranspTests/TranspTestExchange.h"

#include "MediaBridgeControl/MbcTransport.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/TimeFormat.h"

namespace TranspTests {

Exchange::Exchange(MediaBridgeControl::IMbcTransp& transp, std::uint64_t payloadSize, const ObLogV2::Log& log)
    : m_transp(transp), m_payloadSize(payloadSize), m_log(log) {
    m_session.m_begin = Utils::LocalTimeMicroseconds();
}

// With nothing confirmed and packets 0..7 sent, the distance from -1 to 7 is 8 and no place is
// left; a confirmation of 2 makes it 5 and frees 3. A confirmation ahead of m_sentNum gives a huge
// distance and a negative result, hence the "<= 0" test in SendNext.
int Exchange::HowManyPacketsCanSend() const { return c_window - NumDistance(m_peerConf, m_sentNum); }

void Exchange::Send(PacketType type) {
    const bool data = type == PacketType::Data;
    if (data) m_sentNum = NextNum(m_sentNum);
    // Every packet carries the newest confirmation, so this also resets the count that OnPacket
    // compares with c_confirmAfter. A confirmation-only packet leaves m_sentNum alone and takes no
    // place in the window.
    m_sentConf = m_recvNum;
    const Header header{data ? m_sentNum : -1, m_sentConf};
    const Utils::ByteArray packet = MakePacket(header, data ? m_payloadSize : 0);
    m_transp.SendData(packet);
    m_session.m_send.Add(static_cast<int>(packet.Size()));
    m_log.Add(ObLogV2::TagInfo(), "send num {}, recv conf {}, payload {}", header.m_num, header.m_conf, data);
}

bool Exchange::SendNext() {
    if (HowManyPacketsCanSend() <= 0) return false;
    Send(PacketType::Data);
    return true;
}

Exchange::Recv Exchange::OnPacket(const Utils::ByteArray& packet) {
    const std::optional<ParseInfo> info = ParsePacket(packet);
    if (!info) return Recv::Short;
    m_session.m_recv.Add(static_cast<int>(packet.Size()));
    m_log.Add(ObLogV2::TagInfo(), "recv num {}, recv conf {}, payload {}", info->m_header.m_num,
              info->m_header.m_conf, info->m_payloadLength);
    m_peerConf = info->m_header.m_conf;
    // A confirmation-only packet has a negative number and must not overwrite the last data number
    // received.
    if (info->m_header.m_num >= 0) m_recvNum = info->m_header.m_num;
    if (HowManyPacketsCanSend() > 0) return Recv::WindowOpen;
    // With an open window the next data packet will carry the confirmation. With a shut one
    // nothing else would, and two peers with full windows could wait for each other. If the last
    // confirmation sent was -1, receiving number 2 gives 3 and sends nothing, number 3 gives 4 and
    // sends one.
    if (NumDistance(m_sentConf, m_recvNum) > c_confirmAfter) Send(PacketType::ConfirmOnly);
    return Recv::WindowShut;
}

}  // namespace TranspTests

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"
#include "Utils/ByteArray.h"

namespace VelorinVdi::VirtChTunnel {

// One message text of the desktop application on its way through the channel: in
// m_strData as UTF-8, or zlib-compressed in m_binData. Both empty is the empty text.
struct Data : ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache> {
    std::int64_t m_id = 0;  // "id" of the "send" message; "id_orig" on the other side
    std::string m_strData;
    Utils::ByteArray m_binData;

    std::shared_ptr<ObMeta::Info> CreateInfo() override;
};

// Whether the sending bridge's WebSocket side has its desktop application connected.
struct RemoteSideStatus : ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache> {
    bool m_connected = false;

    std::shared_ptr<ObMeta::Info> CreateInfo() override;
};

// A Data record the receiving bridge could not hand to its peer (none connected and none to
// come, no room to wait, a text it cannot carry): the sending bridge answers the "send" it
// came from with an error, so no message is lost unseen. Sent only to a bridge that said it
// knows this record (the channel leg's context magic): one that does not would take it for
// a bad packet.
struct DataRefused : ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache> {
    std::int64_t m_id = 0;  // the refused record's m_id
    std::string m_reason;   // UTF-8

    std::shared_ptr<ObMeta::Info> CreateInfo() override;
};

// How many Data records the sending bridge has taken from the current connection of the
// link (the leading ones, each handed to its peer's socket or refused back with
// DataRefused; one waiting for its peer is not taken yet), sent after each received chunk
// that completed any and as waiting ones are done. The bridge at the other end keeps what it
// wrote until it is counted here: when the connection ends, the rest may not have been
// handled, and their "send"s are answered with an error. Sent only to a bridge that said it
// knows this record, as DataRefused.
struct DataTaken : ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache> {
    std::uint64_t m_count = 0;

    std::shared_ptr<ObMeta::Info> CreateInfo() override;
};

}  // namespace VelorinVdi::VirtChTunnel

/*
 * Turns message text into channel records and back. Packing fills at most one of two fields, plain
 * UTF-8 or its zlib form, and unpacking chooses its path by which field holds bytes. The
 * wide-string functions and the message conversions are thin wrappers over the UTF-8 pair, which
 * does the compressing, the trace logging and the repair of malformed bytes on receipt.
 */
#include "VelorinVdi/Common/TunnelText.h"

#include <chrono>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/Compression.h"
#include "VelorinVdi/Common/MessageDataCheck.h"

namespace VelorinVdi::Common {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, truncated: a step of 0.9 ms is logged as 0.
long long ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

VirtChTunnel::Data PackTunnelText(std::int64_t id, const std::wstring& text, int threshold, const ObLogV2::Log& log) {
    return PackTunnelUtf8(id, Utils::WideToUtf8(text), threshold, log);
}

VirtChTunnel::Data PackTunnelUtf8(std::int64_t id, std::string utf8, int threshold, const ObLogV2::Log& log) {
    VirtChTunnel::Data data;
    data.m_id = id;
    const std::size_t n = utf8.size();
    // With a threshold of 100, a text of 99 bytes stays plain and one of 100 is zipped. Ruling out
    // n == 0 here also keeps the percentage logged below from dividing by zero.
    const bool compress = n > 0 && (threshold == 0 || (threshold > 0 && n >= static_cast<std::size_t>(threshold)));
    if (!compress) {
        data.m_strData = std::move(utf8);
        return data;
    }
    const auto start = Clock::now();
    Utils::ByteArray zipped = ZlipCompress(utf8.data(), n, std::nullopt, nullptr);
    const auto compressed = zipped.Size();
    log.Add(ObLogV2::TagLogTrace(), "compression {} -> {} ({:.1f}%) in {} ms", n, compressed,
            static_cast<double>(compressed) * 100.0 / static_cast<double>(n), ElapsedMs(start));
    // A text within the message limit fits the far side's packet bound as it is; one that
    // zlib makes too large for it travels as it is.
    const bool zippedFits = compressed + c_zippedRecordMaxOverhead <= MbProtocol::c_defaultMaxPayloadSize;
    // The fallback covers only texts within the message limit; a longer one goes out zipped
    // whatever size that gives.
    if (!zippedFits && n <= c_maxMessageDataBytes) {
        data.m_strData = std::move(utf8);
    } else {
        data.m_binData = std::move(zipped);
    }
    return data;
}

std::wstring UnpackTunnelText(const VirtChTunnel::Data& data, const ObLogV2::Log& log) {
    return Utils::Utf8ToWide(UnpackTunnelUtf8(data, log));
}

std::string UnpackTunnelUtf8(const VirtChTunnel::Data& data, const ObLogV2::Log& log) {
    if (!data.m_strData.empty()) return Utils::ToValidUtf8(data.m_strData);
    // An empty text travels with both fields empty; there is nothing to inflate.
    if (data.m_binData.IsEmpty()) return std::string();
    const auto start = Clock::now();
    const Utils::ByteArray text = ZlipDecompress(data.m_binData, std::nullopt, nullptr);
    log.Add(ObLogV2::TagLogTrace(), "decompression {} -> {} in {} ms", data.m_binData.Size(), text.Size(), ElapsedMs(start));
    if (text.IsEmpty()) return std::string();
    return Utils::ToValidUtf8(std::string_view(reinterpret_cast<const char*>(text.Data()), text.Size()));
}

VirtChTunnel::Data ToVchData(const Ws2VirtCh::MsgSend& msg, int threshold, const ObLogV2::Log& log) {
    // PackTunnelUtf8 does not check its input, so the text is asked for as valid UTF-8 here.
    return PackTunnelUtf8(msg.m_id, msg.m_data.ValidUtf8(), threshold, log);
}

Ws2VirtCh::MsgRecv FromVchData(const VirtChTunnel::Data& data, const ObLogV2::Log& log) {
    return Ws2VirtCh::MsgRecv(data.m_id, Utils::Utf8Text::FromBytes(UnpackTunnelUtf8(data, log)),
                              Ws2VirtCh::MsgBase::c_autoId);
}

}  // namespace VelorinVdi::Common

/*
 * Cuts source locations out of WebSocket error texts before formatting them, and picks the log tag
 * for a connection's end.
 */
#include "VelorinVdi/Common/WsErrorText.h"

namespace VelorinVdi::Common {

namespace {

std::wstring WithoutLocations(std::wstring text) {
    for (std::size_t open = text.find(L'['); open != std::wstring::npos; open = text.find(L'[', open + 1)) {
        const std::size_t close = text.find(L']', open);
        // An unclosed bracket ends the scan; the rest stays as it is.
        if (close == std::wstring::npos) break;
        const std::size_t at = text.find(L" at ", open);
        // An " at " past the bracket is ordinary prose and stays; the erase stops short of "]",
        // which is kept.
        if (at != std::wstring::npos && at < close) text.erase(at, close - at);
    }
    return text;
}

}  // namespace

std::wstring WsErrorText(const ObWebSock::WsError& error) {
    return ObWebSock::WsError(error.m_type, WithoutLocations(error.m_text)).ToString();
}

const ObLogV2::Tag& WsEndLogTag(const ObWebSock::WsError& error) {
    return error.m_peerClosed ? ObLogV2::TagInfo() : ObLogV2::TagWarning();
}

}  // namespace VelorinVdi::Common

#include "VelorinVdi/Common/MessageDataCheck.h"

#include <algorithm>

namespace VelorinVdi::Common {

namespace {

// The text keeps a lone surrogate as its three-byte form, ED A0..BF xx; valid UTF-8 never
// has that lead pair.
bool HoldsLoneSurrogate(const std::string& bytes) {
    for (auto it = std::find(bytes.begin(), bytes.end(), '\xED'); it != bytes.end();
         it = std::find(it + 1, bytes.end(), '\xED')) {
        if (it + 1 != bytes.end() && static_cast<unsigned char>(*(it + 1)) >= 0xA0) return true;
    }
    return false;
}

}  // namespace

std::optional<std::wstring> MessageDataRefusal(const Utils::Utf8Text& data) {
    const std::size_t size = data.Bytes().size();
    if (size > c_maxMessageDataBytes) {
        return L"message data of " + std::to_wstring(size) + L" bytes is above the limit " +
               std::to_wstring(c_maxMessageDataBytes);
    }
    if (HoldsLoneSurrogate(data.Bytes())) {
        return L"message data holds a lone UTF-16 surrogate, which the channel's UTF-8 cannot carry";
    }
    return std::nullopt;
}

}  // namespace VelorinVdi::Common

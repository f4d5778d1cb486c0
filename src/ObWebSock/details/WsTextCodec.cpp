#include "ObWebSock/details/WsTextCodec.h"

#include "Utils/StringUtils.h"
#include "Utils/Utf8Check.h"

namespace ObWebSock::details {

namespace {

std::size_t Utf8Length(const std::wstring& text) {
    std::size_t length = 0;
    for (const wchar_t c : text) {
        const auto cp = static_cast<std::uint32_t>(c);
        length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return length;
}

}  // namespace

std::wstring DecodeTextMessage(std::string_view utf8, bool& allValid) {
    std::wstring text = Utils::Utf8ToWide(utf8);
    // Only an ASCII byte makes one character of one byte, and a left-out byte makes none: a
    // text of as many characters as bytes was all ASCII. Otherwise every valid sequence
    // encodes back to its own length, and a shorter result left bytes out.
    allValid = text.size() == utf8.size() || Utf8Length(text) == utf8.size();
    return text;
}

WsData TextMessageOf(std::string_view utf8, bool& allValid, ReadBudget::Charge charge) {
    allValid = Utils::IsValidUtf8(utf8);
    if (allValid) return WsData::FromUtf8(std::string(utf8), std::move(charge));
    return WsData(DecodeTextMessage(utf8, allValid), std::move(charge));
}

WsData TextMessageOf(std::string&& utf8, bool& allValid, ReadBudget::Charge charge) {
    allValid = Utils::IsValidUtf8(utf8);
    if (allValid) return WsData::FromUtf8(std::move(utf8), std::move(charge));
    return WsData(DecodeTextMessage(utf8, allValid), std::move(charge));
}

}  // namespace ObWebSock::details

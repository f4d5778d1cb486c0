#include "ObWebSock/WsData.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

namespace ObWebSock {

// Both forms of a text; the one it was made from is there from the start, the other is
// made once, under its flag, by the first reader. The form made first needs no flag: a
// flag set by hand costs a system call (waking would-be waiters) for every message.
struct WsData::Text {
    explicit Text(bool fromUtf8) : m_fromUtf8(fromUtf8) {}
    const bool m_fromUtf8;
    mutable std::once_flag m_otherMade;
    mutable std::wstring m_wide;
    mutable std::string m_utf8;
};

WsData::WsData(const std::wstring& text) : WsData(std::wstring(text)) {}

WsData::WsData(std::wstring&& text) : m_isTextMessage(true) {
    auto made = std::make_shared<Text>(false);
    made->m_wide = std::move(text);
    m_text = std::move(made);
}

WsData::WsData(const Utils::ByteArray& binary) : m_binary(binary), m_isTextMessage(false) {}

WsData WsData::FromUtf8(std::string utf8) {
    auto made = std::make_shared<Text>(true);
    made->m_utf8 = std::move(utf8);
    WsData data;
    data.m_text = std::move(made);
    data.m_isTextMessage = true;
    return data;
}

const std::wstring& WsData::GetTextMessage() const {
    ESS_ASSERT(m_isTextMessage);
    const Text& text = *m_text;
    if (text.m_fromUtf8) std::call_once(text.m_otherMade, [&text] { text.m_wide = Utils::Utf8ToWide(text.m_utf8); });
    return text.m_wide;
}

const std::string& WsData::GetTextUtf8() const {
    ESS_ASSERT(m_isTextMessage);
    const Text& text = *m_text;
    if (!text.m_fromUtf8) std::call_once(text.m_otherMade, [&text] { text.m_utf8 = Utils::WideToUtf8(text.m_wide); });
    return text.m_utf8;
}

const Utils::ByteArray& WsData::GetBinaryData() const {
    ESS_ASSERT(!m_isTextMessage);
    return m_binary;
}

bool WsData::operator==(const WsData& other) const {
    if (m_isTextMessage != other.m_isTextMessage) return false;
    if (m_isTextMessage) return m_text == other.m_text || GetTextMessage() == other.GetTextMessage();
    return m_binary.Size() == other.m_binary.Size() &&
           (m_binary.Size() == 0 || std::equal(m_binary.Data(), m_binary.Data() + m_binary.Size(), other.m_binary.Data()));
}

}  // namespace ObWebSock

#include "ObWebSock/WsData.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

namespace ObWebSock {

// Both forms of a text; the one it was made from is there from the start, the other is
// made once, under its flag, by the first reader.
struct WsData::Text {
    mutable std::once_flag m_wideMade;
    mutable std::once_flag m_utf8Made;
    mutable std::wstring m_wide;
    mutable std::string m_utf8;
};

WsData::WsData(const std::wstring& text) : WsData(std::wstring(text)) {}

WsData::WsData(std::wstring&& text) : m_isTextMessage(true) {
    auto made = std::make_shared<Text>();
    made->m_wide = std::move(text);
    std::call_once(made->m_wideMade, [] {});
    m_text = std::move(made);
}

WsData::WsData(const Utils::ByteArray& binary) : m_binary(binary), m_isTextMessage(false) {}

WsData WsData::FromUtf8(std::string utf8) {
    auto made = std::make_shared<Text>();
    made->m_utf8 = std::move(utf8);
    std::call_once(made->m_utf8Made, [] {});
    WsData data;
    data.m_text = std::move(made);
    data.m_isTextMessage = true;
    return data;
}

const std::wstring& WsData::GetTextMessage() const {
    ESS_ASSERT(m_isTextMessage);
    const Text& text = *m_text;
    std::call_once(text.m_wideMade, [&text] { text.m_wide = Utils::Utf8ToWide(text.m_utf8); });
    return text.m_wide;
}

const std::string& WsData::GetTextUtf8() const {
    ESS_ASSERT(m_isTextMessage);
    const Text& text = *m_text;
    std::call_once(text.m_utf8Made, [&text] { text.m_utf8 = Utils::WideToUtf8(text.m_wide); });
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

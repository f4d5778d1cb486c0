#include "ObWebSock/WsData.h"

#include <algorithm>
#include <utility>

#include "ESS/Assert.h"

namespace ObWebSock {

WsData::WsData(const std::wstring& text) : m_text(std::make_shared<const std::wstring>(text)), m_isTextMessage(true) {}

WsData::WsData(std::wstring&& text)
    : m_text(std::make_shared<const std::wstring>(std::move(text))), m_isTextMessage(true) {}

WsData::WsData(const Utils::ByteArray& binary) : m_binary(binary), m_isTextMessage(false) {}

const std::wstring& WsData::GetTextMessage() const {
    ESS_ASSERT(m_isTextMessage);
    return *m_text;
}

const Utils::ByteArray& WsData::GetBinaryData() const {
    ESS_ASSERT(!m_isTextMessage);
    return m_binary;
}

bool WsData::operator==(const WsData& other) const {
    if (m_isTextMessage != other.m_isTextMessage) return false;
    if (m_isTextMessage) return *m_text == *other.m_text;
    return m_binary.Size() == other.m_binary.Size() &&
           (m_binary.Size() == 0 || std::equal(m_binary.Data(), m_binary.Data() + m_binary.Size(), other.m_binary.Data()));
}

}  // namespace ObWebSock

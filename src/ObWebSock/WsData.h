#pragma once

#include <memory>
#include <string>

#include "Utils/ByteArray.h"

namespace ObWebSock {

// One WebSocket message, text or binary. Copies share the payload, so queues and events
// pass messages around without copying bytes; the payload never changes after construction.
class WsData {
public:
    explicit WsData(const std::wstring& text);
    explicit WsData(std::wstring&& text);
    explicit WsData(const Utils::ByteArray& binary);

    // Assert the kind: test m_isTextMessage first.
    const std::wstring& GetTextMessage() const;
    const Utils::ByteArray& GetBinaryData() const;

    bool IsText() const { return m_isTextMessage; }

    // Same kind and same payload.
    bool operator==(const WsData& other) const;

private:
    std::shared_ptr<const std::wstring> m_text;
    Utils::ByteArray m_binary;

public:
    bool m_isTextMessage;
};

}  // namespace ObWebSock

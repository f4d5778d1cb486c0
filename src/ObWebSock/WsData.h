#pragma once

#include <memory>
#include <string>

#include "ObWebSock/ReadBudget.h"
#include "Utils/ByteArray.h"

namespace ObWebSock {

// One WebSocket message, text or binary. Copies share the payload, so queues and events
// pass messages around without copying bytes; the payload never changes after construction.
// A text keeps the form it was made in (wide, or the UTF-8 of its frame) and makes the
// other one once, the first time someone asks (from any thread): a received text that is
// sent on again is never converted at all.
class WsData {
public:
    explicit WsData(const std::wstring& text);
    explicit WsData(std::wstring&& text);
    explicit WsData(const Utils::ByteArray& binary);
    // A text that holds the charge of its bytes until its last copy is gone.
    WsData(std::wstring&& text, ReadBudget::Charge charge);
    // A text message from its UTF-8 form, which must be valid UTF-8.
    static WsData FromUtf8(std::string utf8);
    // The same, holding the charge of its bytes until its last copy is gone.
    static WsData FromUtf8(std::string utf8, ReadBudget::Charge charge);

    // Assert the kind: test m_isTextMessage first.
    const std::wstring& GetTextMessage() const;
    const std::string& GetTextUtf8() const;
    const Utils::ByteArray& GetBinaryData() const;

    bool IsText() const { return m_isTextMessage; }

    // Same kind and same payload.
    bool operator==(const WsData& other) const;

private:
    struct Text;
    WsData() = default;

    std::shared_ptr<const Text> m_text;
    Utils::ByteArray m_binary;

public:
    bool m_isTextMessage = false;
};

}  // namespace ObWebSock

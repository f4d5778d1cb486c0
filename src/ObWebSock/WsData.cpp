#include "ObWebSock/WsData.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

namespace ObWebSock {

// Both forms of a text; the one it was made from is there from the start, the other is
// made once, under the lock, by the first reader. Not a once flag: marking one done costs
// a system call (it wakes possible waiters), and every received message makes a text.
struct WsData::Text {
    template <class Form, class Make>
    static const Form& Get(std::atomic<bool>& made, Form& form, std::mutex& lock, Make make) {
        if (made.load(std::memory_order_acquire)) return form;
        std::lock_guard<std::mutex> guard(lock);
        if (!made.load(std::memory_order_relaxed)) {
            form = make();
            made.store(true, std::memory_order_release);
        }
        return form;
    }

    mutable std::mutex m_lock;
    mutable std::atomic<bool> m_wideMade{false};
    mutable std::atomic<bool> m_utf8Made{false};
    mutable std::wstring m_wide;
    mutable std::string m_utf8;
    ReadBudget::Charge m_charge;  // the bytes it was read into, while they are held
};

WsData::WsData(const std::wstring& text) : WsData(std::wstring(text)) {}

WsData::WsData(std::wstring&& text) : m_isTextMessage(true) {
    auto made = std::make_shared<Text>();
    made->m_wide = std::move(text);
    made->m_wideMade.store(true, std::memory_order_relaxed);  // published with m_text
    m_text = std::move(made);
}

WsData::WsData(std::wstring&& text, ReadBudget::Charge charge) : WsData(std::move(text)) {
    std::const_pointer_cast<Text>(m_text)->m_charge = std::move(charge);
}

WsData::WsData(const Utils::ByteArray& binary) : m_binary(binary), m_isTextMessage(false) {}

WsData WsData::FromUtf8(std::string utf8) { return FromUtf8(std::move(utf8), ReadBudget::Charge()); }

WsData WsData::FromUtf8(std::string utf8, ReadBudget::Charge charge) {
    auto made = std::make_shared<Text>();
    made->m_utf8 = std::move(utf8);
    made->m_charge = std::move(charge);
    made->m_utf8Made.store(true, std::memory_order_relaxed);
    WsData data;
    data.m_text = std::move(made);
    data.m_isTextMessage = true;
    return data;
}

const std::wstring& WsData::GetTextMessage() const {
    ESS_ASSERT(m_isTextMessage);
    const Text& text = *m_text;
    return Text::Get(text.m_wideMade, text.m_wide, text.m_lock, [&text] { return Utils::Utf8ToWide(text.m_utf8); });
}

const std::string& WsData::GetTextUtf8() const {
    ESS_ASSERT(m_isTextMessage);
    const Text& text = *m_text;
    return Text::Get(text.m_utf8Made, text.m_utf8, text.m_lock, [&text] { return Utils::WideToUtf8(text.m_wide); });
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

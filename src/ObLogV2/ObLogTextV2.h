#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ObLogV2 {

// A narrow text kept inside the object up to c_inlineSize bytes, on the heap past that:
// most messages are short, and a record is made for every one of them. Not larger: the
// start-up store keeps thousands of records.
class InlineText {
public:
    static constexpr std::size_t c_inlineSize = 128;

    InlineText() = default;
    explicit InlineText(std::string_view text) { Assign(text); }
    InlineText(const InlineText& other) { Assign(other.View()); }
    InlineText& operator=(const InlineText& other) {
        if (this != &other) Assign(other.View());
        return *this;
    }
    ~InlineText() = default;

    std::string_view View() const { return m_onHeap ? std::string_view(m_heap) : std::string_view(m_inline, m_size); }

    void Append(std::string_view more) {
        if (!m_onHeap && m_size + more.size() <= c_inlineSize) {
            std::memcpy(m_inline + m_size, more.data(), more.size());
            m_size += more.size();
            return;
        }
        if (!m_onHeap) {
            m_heap.assign(m_inline, m_size);
            m_onHeap = true;
        }
        m_heap += more;
    }

    // Gives up the heap memory, if any.
    void Clear() {
        std::string().swap(m_heap);
        m_onHeap = false;
        m_size = 0;
    }

private:
    void Assign(std::string_view text) {
        if (text.size() <= c_inlineSize) {
            if (!text.empty()) std::memcpy(m_inline, text.data(), text.size());
            m_size = text.size();
            m_onHeap = false;
            m_heap.clear();
        } else {
            m_heap.assign(text.data(), text.size());
            m_onHeap = true;
        }
    }

    char m_inline[c_inlineSize];
    std::size_t m_size = 0;
    bool m_onHeap = false;
    std::string m_heap;
};

}  // namespace ObLogV2

#include "AppVdi/WinService/Utf16KeyOrder.h"

#include <cstddef>

namespace AppVdi::WinService {

namespace {

// Walks a wide text unit by unit in its UTF-16 form, without making that form.
class Utf16Units {
public:
    explicit Utf16Units(std::wstring_view text) : m_text(text) {}

    bool AtEnd() const { return m_index == m_text.size(); }

    char16_t Next() {
        const auto c = static_cast<char32_t>(m_text[m_index]);
        if (c < 0x10000 || c > 0x10FFFF) {
            ++m_index;
            return static_cast<char16_t>(c);
        }
        if (!m_trail) {
            m_trail = true;
            return static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        }
        m_trail = false;
        ++m_index;
        return static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }

private:
    std::wstring_view m_text;
    std::size_t m_index = 0;
    bool m_trail = false;
};

}  // namespace

bool Utf16Less::operator()(std::wstring_view a, std::wstring_view b) const {
    // The common prefix compares alike in both forms; only the first difference matters.
    std::size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
    Utf16Units ua(a.substr(same)), ub(b.substr(same));
    while (!ua.AtEnd() && !ub.AtEnd()) {
        const char16_t x = ua.Next(), y = ub.Next();
        if (x != y) return x < y;
    }
    return ua.AtEnd() && !ub.AtEnd();
}

}  // namespace AppVdi::WinService

#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Win32 {

// A zero-filled text buffer of 1024 characters (plus a terminator) and an in/out length
// that starts at 1024, for calls that write a text and store its length.
class ApiStrInOut {
public:
    static constexpr std::uint32_t c_size = 1024;

    wchar_t* Buffer() { return m_buffer.data(); }
    std::uint32_t& Length() { return m_length; }

    // The first Length() characters; a length over the buffer throws
    // ESS::Exception "ApiStrInOut bad output string size".
    std::wstring GetResult() const;

private:
    std::array<wchar_t, c_size + 1> m_buffer{};
    std::uint32_t m_length = c_size;
};

}  // namespace Win32

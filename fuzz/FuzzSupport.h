#pragma once

// What every fuzz target shares: a fatal stop becomes an abort (so libFuzzer keeps the
// input that caused it), exceptions skip their stack traces (a parser's refusal is the
// common case, not a fault) and files go to a private folder removed at exit.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Fuzz {

// Call first in every input; the set-up happens once.
void SetUp();

// A private folder of this process, removed when it exits.
const std::filesystem::path& WorkDir();

// Writes the bytes to name in WorkDir() and returns the path.
std::filesystem::path WriteFile(const std::string& name, std::string_view bytes);

// Reads the input front to back: a few bytes steer the target, the rest is the text.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t Byte() {
        if (m_pos >= m_size) return 0;
        return m_data[m_pos++];
    }
    std::string_view Rest() {
        const std::string_view rest(reinterpret_cast<const char*>(m_data) + m_pos, m_size - m_pos);
        m_pos = m_size;
        return rest;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Wide text from bytes: each 4 bytes one character, any value (invalid code points too).
std::wstring RawWide(std::string_view bytes);

}  // namespace Fuzz

#define VDI_FUZZ_TARGET extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)

#pragma once

// What every fuzz target shares: a fatal stop becomes an abort (so libFuzzer keeps the
// input that caused it), exceptions skip their stack traces (a parser's refusal is the
// common case, not a fault), the program's log writes nowhere and files go to a private
// folder removed at exit.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ObLogV2 {
class LogRoot;
}

namespace Fuzz {

// Call first in every input; the set-up happens once.
void SetUp();

// Makes a log root write nowhere (its lines are still built where their levels are on) and
// removes the temporary file every new root opens, which would otherwise stay behind.
void Silence(ObLogV2::LogRoot& root);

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

// The pieces of text between separators, in order; n separators give n + 1 pieces (empty
// ones included), as a line reader sees them.
inline std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) break;
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The text cut in two where a steering byte says (anywhere from the start to the end).
inline std::pair<std::string_view, std::string_view> CutAt(std::string_view text, std::uint8_t where) {
    const std::size_t cut = text.empty() ? 0 : where % (text.size() + 1);
    return {text.substr(0, cut), text.substr(cut)};
}

// Wide text from bytes: each 4 bytes one character, any value (invalid code points too).
std::wstring RawWide(std::string_view bytes);

}  // namespace Fuzz

#define VDI_FUZZ_TARGET extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)

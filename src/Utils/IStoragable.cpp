/*
 * Loads an object from a file with the same line ends on every platform. LoadFromFile checks the
 * path, opens the file and puts a converting buffer between it and the stream that the derived
 * class's Load reads.
 */
#include "Utils/IStoragable.h"

#include <array>
#include <fstream>
#include <istream>
#include <streambuf>
#include <system_error>

#include "ESS/Raise.h"

namespace Utils {

namespace {

// Reads another stream buffer the way a text-mode file reads: CR LF becomes LF, a lone
// CR stays.
class TextModeReader : public std::streambuf {
public:
    explicit TextModeReader(std::streambuf& source) : m_source(source) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        std::size_t count = 0;
        while (count < m_buffer.size()) {
            const int_type c = m_source.sbumpc();
            if (traits_type::eq_int_type(c, traits_type::eof())) break;
            char ch = traits_type::to_char_type(c);
            // sgetc peeks at the source without consuming, so a pair is recognised even when the
            // CR would be the last character to fit in m_buffer. CR CR LF gives CR LF: only the
            // second CR merges.
            if (ch == '\r' && traits_type::eq_int_type(m_source.sgetc(), traits_type::to_int_type('\n'))) {
                m_source.sbumpc();
                ch = '\n';
            }
            m_buffer[count++] = ch;
            if (ch == '\n') break;  // hands out whole lines; keeps reads small
        }
        if (count == 0) return traits_type::eof();
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + count);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::streambuf& m_source;
    std::array<char, 4096> m_buffer{};
};

[[noreturn]] void ThrowIoError(const std::filesystem::path& path, const wchar_t* reason, const ESS::CppLocation& location) {
    ESS::Throw<IStoragable::IoError>(location, path.wstring() + L" - " + reason);
}

}  // namespace

void IStoragable::LoadFromFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload returns false when the query fails, so that case also ends as
    // IoError.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) ThrowIoError(path, L"isn't a file", ESS_LOCATION);

    // Binary mode leaves the line ends to TextModeReader alone.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) ThrowIoError(path, L"can't open", ESS_LOCATION);

    TextModeReader reader(*file.rdbuf());
    std::istream text(&reader);
    Load(text);
}

}  // namespace Utils

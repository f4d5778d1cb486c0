#include "TestFw2/TextFileWriter.h"

#include <system_error>

#include "ESS/Raise.h"
#include "Utils/StringUtils.h"

namespace TestFw2 {

std::string QuotedPath(const std::filesystem::path& path) {
    std::string text = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '&') text += '&';
        text += c;
    }
    return text + "\"";
}

void TextFileWriter::Init(const std::filesystem::path& path, bool append) {
    m_path = path;
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) ESS_THROW(ESS::Exception, "TextFileWriter can't create the path: " + QuotedPath(parent));
    }
    const auto mode = append ? (std::ios::out | std::ios::app | std::ios::ate | std::ios::binary)
                             : (std::ios::out | std::ios::trunc | std::ios::binary);
    m_stream.open(path, mode);
    ThrowOnFail(L"can't open file");
}

void TextFileWriter::Write(std::string_view text) { m_stream.write(text.data(), static_cast<std::streamsize>(text.size())); }

void TextFileWriter::Flush() { m_stream.flush(); }

void TextFileWriter::Close() {
    if (m_stream.is_open()) m_stream.close();
}

void TextFileWriter::ThrowOnFail(const std::wstring& text) const {
    if (m_stream.fail() || m_stream.bad()) {
        ESS_THROW(ESS::Exception, L"TextFileWriter error for file '" + Utils::AnsiToWide(m_path.string()) + L"': " + text);
    }
}

}  // namespace TestFw2

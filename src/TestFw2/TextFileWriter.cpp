#include "TestFw2/TextFileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ESS/Raise.h"
#include "Utils/FileSystem.h"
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

TextFileWriter::~TextFileWriter() { Close(); }

void TextFileWriter::Init(const std::filesystem::path& path, bool append) {
    Close();
    m_path = path;
    m_failed = false;
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) ESS_THROW(ESS::Exception, "TextFileWriter can't create the path: " + QuotedPath(parent));
    }
    // The output folder may be shared: a planted link or a file of another account must
    // not be written through.
    m_fd = Utils::OpenPrivateFileForWrite(path, append);
    m_failed = m_fd < 0;
    ThrowOnFail(L"can't open file");
}

void TextFileWriter::Write(std::string_view text) {
    if (m_fd < 0) {
        m_failed = true;
        return;
    }
    while (!text.empty()) {
        const ssize_t n = ::write(m_fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_failed = true;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TextFileWriter::Close() {
    if (m_fd >= 0 && ::close(m_fd) != 0) m_failed = true;
    m_fd = -1;
}

void TextFileWriter::ThrowOnFail(const std::wstring& text) const {
    if (m_failed) {
        ESS_THROW(ESS::Exception, L"TextFileWriter error for file '" + Utils::AnsiToWide(m_path.string()) + L"': " + text);
    }
}

}  // namespace TestFw2

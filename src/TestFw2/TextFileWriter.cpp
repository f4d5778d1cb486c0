/*
 * Sends text straight to a file descriptor with no buffer in between, and remembers a failure in a
 * flag instead of throwing from each write. Init opens the file and is the one step that clears
 * the flag; Write and Close can only set it. A caller learns of a failed write from ThrowOnFail,
 * and calling that after Close also covers an error reported on closing.
 */
#include "TestFw2/TextFileWriter.h"

#include <unistd.h>

#include <system_error>

#include "ESS/Raise.h"
#include "Platform/OpenFileForWrite.h"
#include "Platform/RetryOnEintr.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

namespace TestFw2 {

std::string QuotedPath(const std::filesystem::path& path) {
    std::string text = "\"";
    for (char c : path.string()) {
        // The path a"b&c comes out as "a&"b&&c".
        if (c == '"' || c == '&') text += '&';
        text += c;
    }
    return text + "\"";
}

TextFileWriter::~TextFileWriter() { Close(); }

void TextFileWriter::Init(const std::filesystem::path& path, bool append) {
    Close();
    m_path = path;
    // Cleared after Close, so that an error while closing the previous file is not blamed on the
    // new one.
    m_failed = false;
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) ESS_THROW(ESS::Exception, "TextFileWriter can't create the path: " + QuotedPath(parent));
    }
    // The output folder may be shared: a planted link or a file of another account must
    // not be written through.
    m_fd = Platform::OpenFileForWrite(path, Platform::WritePolicy::Private,
                                      append ? Platform::WriteStart::Append : Platform::WriteStart::Truncate);
    m_failed = !m_fd;
    ThrowOnFail(L"can't open file");
}

void TextFileWriter::Write(std::string_view text) {
    if (!m_fd) {
        m_failed = true;
        return;
    }
    while (!text.empty()) {
        const ssize_t n = Platform::RetryOnEintr([&] { return ::write(m_fd.Get(), text.data(), text.size()); });
        if (n <= 0) {
            m_failed = true;
            return;
        }
        // write may take fewer bytes than offered, so the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TextFileWriter::Close() {
    if (m_fd.Close() != 0) m_failed = true;
}

void TextFileWriter::ThrowOnFail(const std::wstring& text) const {
    if (m_failed) {
        ESS_THROW(ESS::Exception, L"TextFileWriter error for file '" + Utils::AnsiToWide(m_path.string()) + L"': " + text);
    }
}

}  // namespace TestFw2

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/UniqueFd.h"

namespace TestFw2 {

// A narrow text file written in binary mode (lines end with "\n", bytes go out
// unchanged), created together with its parent folders. The file is opened as a private
// file of this account: never through a link, never someone else's file.
class TextFileWriter {
public:
    TextFileWriter() = default;
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // Throws ESS::Exception when the folder cannot be created or the file not opened.
    void Init(const std::filesystem::path& path, bool append);

    // Each write goes straight to the file: what a crashed run leaves is what it wrote.
    void Write(std::string_view text);
    void Flush() {}
    void Close();
    const std::filesystem::path& Path() const { return m_path; }

    // Throws ESS::Exception "TextFileWriter error for file '...': <text>" when the file
    // could not be opened or a write failed.
    void ThrowOnFail(const std::wstring& text) const;

private:
    Platform::UniqueFd m_fd;
    bool m_failed = false;
    std::filesystem::path m_path;
};

// The path in double quotes, with '"' and '&' inside preceded by '&'.
std::string QuotedPath(const std::filesystem::path& path);

}  // namespace TestFw2

#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace TestFw2 {

// A narrow text file written in binary mode (lines end with "\n", bytes go out
// unchanged), created together with its parent folders.
class TextFileWriter {
public:
    // Throws ESS::Exception when the folder cannot be created or the file not opened.
    void Init(const std::filesystem::path& path, bool append);

    void Write(std::string_view text);
    void Flush();
    void Close();
    const std::filesystem::path& Path() const { return m_path; }

    // Throws ESS::Exception "TextFileWriter error for file '...': <text>" when the stream failed.
    void ThrowOnFail(const std::wstring& text) const;

private:
    std::ofstream m_stream;
    std::filesystem::path m_path;
};

// The path in double quotes, with '"' and '&' inside preceded by '&'.
std::string QuotedPath(const std::filesystem::path& path);

}  // namespace TestFw2

#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ESS/Exceptions.h"
#include "Platform/OpenFileForWrite.h"
#include "Utils/TimeFormat.h"

namespace Utils {

// Writes a UTF-8 text file line by line: a byte-order mark at the start of every new or
// emptied file, CR LF line ends, optionally a local time stamp ("05.03 14:07:09: ")
// before each write and a flush after it. One thread at a time.
class TextFileWriter {
public:
    class Error : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    struct Options {
        // What the file may be (Platform/OpenFileForWrite.h). Private for files in shared
        // folders that privileged processes open too; Shared for a path the user named,
        // which may be a device.
        Platform::WritePolicy policy = Platform::WritePolicy::Shared;
        // The source of "now" for the stamps; local time in whole seconds when empty.
        LocalTimeClock clock;
    };

    // append: keep an existing file's content. Throws Error "Can't open file <path>".
    TextFileWriter(const std::filesystem::path& path, bool append, bool flushEachWrite, bool timeStamps);
    TextFileWriter(const std::filesystem::path& path, bool append, bool flushEachWrite, bool timeStamps,
                   const Options& options);
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // Writes the text (and a line end when newLine); true when everything written so far,
    // the line end and the flush included, reached the file without error.
    [[nodiscard]] bool Write(const std::wstring& text, bool newLine);
    // The same for a UTF-8 text, written as it is. A writer that flushes every write and
    // stamps nothing hands the text and its line end to the file in one system call,
    // without copying them into the stream's buffer.
    [[nodiscard]] bool WriteUtf8(std::string_view text, bool newLine);

private:
    bool WriteThrough(std::string_view text, bool newLine);

    std::FILE* m_file = nullptr;
    // False while the stream's buffer is known to be empty and without error, so that a
    // write straight to the file need not flush it first.
    bool m_streamMayHoldBytes = true;
    bool m_flushEachWrite = false;
    std::optional<std::string> m_timeStampFormat;
    LocalTimeClock m_clock;
};

}  // namespace Utils

#include "Utils/TextFileWriter.h"

#include <sys/stat.h>

#include "ESS/Raise.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

namespace Utils {

namespace {

constexpr char c_utf8Bom[] = "\xEF\xBB\xBF";
constexpr char c_lineEnd[] = "\r\n";

[[noreturn]] void ThrowCantOpen(const std::filesystem::path& path) {
    ESS_THROW(TextFileWriter::Error, L"Can't open file " + FsPathToWide(path));
}

bool IsEmptyFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size == 0;
}

}  // namespace

TextFileWriter::TextFileWriter(const std::filesystem::path& path, bool append, bool flushEachWrite, bool timeStamps)
    : TextFileWriter(path, append, flushEachWrite, timeStamps, Options{}) {}

TextFileWriter::TextFileWriter(const std::filesystem::path& path, bool append, bool flushEachWrite, bool timeStamps,
                               const Options& options)
    : m_flushEachWrite(flushEachWrite), m_clock(options.clock ? options.clock : LocalTimeClock(&LocalTimeSeconds)) {
    Platform::UniqueFd fd = Platform::OpenFileForWrite(path, options.policy,
                                                       append ? Platform::WriteStart::Append : Platform::WriteStart::Truncate);
    if (!fd) ThrowCantOpen(path);
    // A new, replaced or still empty file gets the mark; an appended one keeps its own.
    const bool needsBom = IsEmptyFile(fd.Get());
    m_file = ::fdopen(fd.Get(), "w");
    if (m_file == nullptr) ThrowCantOpen(path);
    static_cast<void>(fd.Release());  // the stream closes it from now on
    if (needsBom) std::fputs(c_utf8Bom, m_file);
    if (std::ferror(m_file) != 0) {
        std::fclose(m_file);
        m_file = nullptr;
        ThrowCantOpen(path);
    }
    if (timeStamps) m_timeStampFormat = "%d.%m %H:%M:%S";
}

TextFileWriter::~TextFileWriter() {
    if (m_file != nullptr) std::fclose(m_file);
}

bool TextFileWriter::Write(const std::wstring& text, bool newLine) {
    std::string line;
    if (m_timeStampFormat) {
        // Read the clock first: when it throws, nothing of this write is written.
        line = FormatTime(*m_timeStampFormat, m_clock()) + ": ";
    }
    line += WideToUtf8(text);
    if (newLine) line += c_lineEnd;
    std::fwrite(line.data(), 1, line.size(), m_file);
    bool ok = std::ferror(m_file) == 0;
    if (m_flushEachWrite) ok = std::fflush(m_file) == 0 && ok;
    return ok;
}

}  // namespace Utils

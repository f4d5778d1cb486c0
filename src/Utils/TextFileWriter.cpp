#include "Utils/TextFileWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "ESS/Raise.h"
#include "Platform/RetryOnEintr.h"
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

bool TextFileWriter::Write(const std::wstring& text, bool newLine) { return WriteUtf8(WideToUtf8(text), newLine); }

bool TextFileWriter::WriteUtf8(std::string_view text, bool newLine) {
    if (m_flushEachWrite && !m_timeStampFormat) return WriteThrough(text, newLine);
    m_streamMayHoldBytes = true;
    if (m_timeStampFormat) {
        // Read the clock first: when it throws, nothing of this write is written.
        const std::string stamp = FormatTime(*m_timeStampFormat, m_clock()) + ": ";
        ::fwrite_unlocked(stamp.data(), 1, stamp.size(), m_file);
    }
    // The stream's buffer joins the pieces: with a flush after each write, one system call.
    // The stream is this object's alone, so its own lock would only cost time.
    ::fwrite_unlocked(text.data(), 1, text.size(), m_file);
    if (newLine) ::fwrite_unlocked(c_lineEnd, 1, sizeof c_lineEnd - 1, m_file);
    bool ok = ::ferror_unlocked(m_file) == 0;
    if (m_flushEachWrite) ok = ::fflush_unlocked(m_file) == 0 && ok;
    return ok;
}

bool TextFileWriter::WriteThrough(std::string_view text, bool newLine) {
    // What the stream still holds (the byte-order mark) goes first.
    if (m_streamMayHoldBytes) {
        if (::fflush_unlocked(m_file) != 0 || ::ferror_unlocked(m_file) != 0) return false;
        m_streamMayHoldBytes = false;
    }
    const int fd = ::fileno_unlocked(m_file);
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                      {const_cast<char*>(c_lineEnd), newLine ? sizeof c_lineEnd - 1 : 0}};
    std::size_t first = 0;
    for (;;) {
        while (first < 2 && parts[first].iov_len == 0) ++first;
        if (first == 2) return true;
        // One part goes with a plain write, which the file system takes a little faster.
        const ssize_t written = Platform::RetryOnEintr([&] {
            return parts[1].iov_len == 0 ? ::write(fd, parts[first].iov_base, parts[first].iov_len)
                                         : ::writev(fd, parts + first, static_cast<int>(2 - first));
        });
        if (written <= 0) return false;  // failed, or nothing taken although something was left
        // A short write (a full disk, a size limit) goes on from where it stopped.
        auto left = static_cast<std::size_t>(written);
        while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
}

}  // namespace Utils

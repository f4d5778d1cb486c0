#include "ObLogV2/Output/LogFileOutputV2.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ObLogV2/Output/LogWriteBehind.h"
#include "Platform/ExePath.h"
#include "Platform/OpenFileForWrite.h"
#include "Platform/ShellFolders.h"
#include "Platform/SystemInfo.h"
#include "Utils/ExeName.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"
#include "Utils/TextFileWriter.h"
#include "Utils/TimeFormat.h"

namespace fs = std::filesystem;

namespace ObLogV2 {

namespace {

// Far more names than one second of one process ever needs; only a folder flooded with
// our names (or one we cannot create in) gets this far.
constexpr unsigned c_maxNameCounter = 100000;

// A last element with a '.' in it (but not "." or "..") names a file; anything else,
// a trailing separator included, is a folder.
bool NamesFile(const fs::path& where) {
    const std::string last = where.filename().native();
    return last != "." && last != ".." && last.find('.') != std::string::npos;
}

fs::path ExeDir() {
    if (Utils::ExeName::IsInitialized()) return Utils::ExeName::GetFolder();
    return Platform::ExeFileNativePath().parent_path();
}

// The plain text device: the file through a text writer that writes the byte-order mark;
// the lines get their CR LF line ends here.
class LogFileOutput final : public LogFileOutputBase {
public:
    LogFileOutput(const fs::path& where, FileWriteMode mode, PlaceFailure placeFailure)
        : LogFileOutputBase(where, false, placeFailure) {
        if (FilePath().empty() && placeFailure == PlaceFailure::Quiet) return;  // disabled; the caller falls back
        Utils::TextFileWriter::Options options;
        // Never a link or someone else's file; the writer truncates what it opens.
        options.policy = Platform::WritePolicy::Private;
        auto writer = std::make_shared<Utils::TextFileWriter>(FilePath(), false, true, false, options);
        SetFileWrite([writer](std::string& bytes) { return writer->WriteUtf8(bytes, false); }, mode);
        AcceptUtf8();
    }

private:
    // As a text-mode file: every line end, also one inside the line, is CR LF.
    bool DoWrite(const std::wstring& line) override { return DoWriteUtf8(Utils::WideToUtf8(line)); }

    // The whole line with its end in one piece, so that it reaches the file in one write.
    bool DoWriteUtf8(std::string_view line) override {
        m_bytes.clear();
        for (;;) {
            const std::size_t at = line.find('\n');
            m_bytes.append(line.data(), std::min(at, line.size()));
            m_bytes.append("\r\n", 2);
            if (at == std::string_view::npos) break;
            line.remove_prefix(at + 1);
        }
        const bool ok = Emit(m_bytes);
        if (m_bytes.capacity() > c_keptLineCapacity) std::string().swap(m_bytes);
        return ok;
    }

    // A line without breaks gets its end in place and goes as it is.
    bool DoWriteUtf8Scratch(std::string& line) override {
        if (line.find('\n') != std::string::npos) return DoWriteUtf8(line);
        line.append("\r\n", 2);
        return Emit(line);
    }

    static constexpr std::size_t c_keptLineCapacity = 64 * 1024;

    std::string m_bytes;  // the line being written, kept for its capacity
};

}  // namespace

namespace details {

std::string LogFileBaseName(const boost::posix_time::ptime& localTime, std::uint64_t pid) {
    return Utils::FormatTime(std::string("log_%y%m%d_%H%M%S"), localTime) + fmt::format("_pid{}", pid);
}

fs::path CreateUniqueLogFile(const fs::path& folder, const std::string& base) {
    for (unsigned counter = 0; counter < c_maxNameCounter; ++counter) {
        const std::string name = counter == 0 ? base + ".log" : fmt::format("{}({}).log", base, counter);
        const fs::path candidate = folder / name;
        if (Platform::OpenFileForWrite(candidate, Platform::WritePolicy::CreateNew, Platform::WriteStart::Truncate)) {
            return candidate;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

std::string StopCaption(const fs::path& folder) {
    return Utils::IsDiskSpaceBelow(folder, 1024) ? "There is not enough disk space." : "Cannot write to log.";
}

}  // namespace details

LogFileOutputBase::LogFileOutputBase(const fs::path& where, bool enciphered, PlaceFailure placeFailure)
    : m_enciphered(enciphered) {
    fs::path folder = where;
    fs::path name;
    if (NamesFile(where)) {
        folder = where.parent_path();
        name = where.filename().native() + fmt::format("_pid{}", ::getpid());
    }
    m_filePath = MakeFilePath(folder, name);
    if (m_filePath.empty()) StopLogging(placeFailure == PlaceFailure::Notice);
}

fs::path LogFileOutputBase::MakeFilePath(const fs::path& folderIn, const fs::path& name) {
    fs::path folder = folderIn;
    if (!folder.is_absolute()) folder = ExeDir() / folder;
    if (!Utils::EnsureDirExists(folder)) return {};
    if (!name.empty()) return folder / name;
    return details::CreateUniqueLogFile(folder, details::LogFileBaseName(Utils::LocalTimeSeconds(), ::getpid()));
}

LogFileOutputBase::~LogFileOutputBase() = default;

void LogFileOutputBase::SetFileWrite(FileWriteFn write, FileWriteMode mode) {
    ESS_ASSERT(write && !m_fileWrite);
    if (mode == FileWriteMode::Batched) m_writeBehind = std::make_unique<LogWriteBehind>(write);
    m_fileWrite = std::move(write);
}

bool LogFileOutputBase::Emit(std::string& bytes) {
    ESS_ASSERT(m_fileWrite);
    return m_writeBehind ? m_writeBehind->Append(bytes) : m_fileWrite(bytes);
}

void LogFileOutputBase::Flush() {
    if (!m_enabled || !m_writeBehind) return;
    if (!m_writeBehind->Flush()) StopLogging();
}

void LogFileOutputBase::Write(const std::wstring& line) {
    if (!m_enabled) return;
    if (!DoWrite(line)) StopLogging();
}

void LogFileOutputBase::WriteUtf8(std::string_view line) {
    if (!m_enabled) return;
    if (!DoWriteUtf8(line)) StopLogging();
}

void LogFileOutputBase::WriteUtf8Scratch(std::string& line) {
    if (!m_enabled) return;
    if (!DoWriteUtf8Scratch(line)) StopLogging();
}

std::wstring LogFileOutputBase::Info() { return Utils::FsPathToWide(m_filePath); }

void LogFileOutputBase::StopLogging(bool notice) {
    m_enabled = false;
    if (!notice) return;
    const fs::path folder =
        m_filePath.empty() ? Utils::ToFsPath(Platform::GetLocalAppDataDir()) : m_filePath.parent_path();
    // Standard error only: the caller holds the log root's lock, nobody may wait here.
    Platform::ShowErrorBox("Logging will be stopped.", details::StopCaption(folder));
}

FileOutputResult CreateFileOutput(const fs::path& where, FileWriteMode mode, PlaceFailure placeFailure) {
    auto device = std::make_shared<LogFileOutput>(where, mode, placeFailure);
    return {device, device->FilePath()};
}

}  // namespace ObLogV2

#include "ObLogV2/Output/LogEncFileOutputV2.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ESS/Raise.h"
#include "ObLogV2/Output/LogEncFormat.h"
#include "ObLogV2/Output/LogFileKey.h"
#include "ObLogV2/Output/LogStreamTransform.h"
#include "Platform/OpenFileForWrite.h"
#include "Platform/RetryOnEintr.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

namespace fs = std::filesystem;

namespace ObLogV2 {

namespace {

std::atomic<std::uint32_t> g_logFileKey{c_defaultLogFileKey};

bool WriteAll(int fd, const std::uint8_t* p, std::size_t size) {
    while (size > 0) {
        const ssize_t done = Platform::RetryOnEintr([&] { return ::write(fd, p, size); });
        if (done < 0) return false;
        p += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// The keystream runs over the bytes in the order they reach the file, so the bytes are
// enciphered where they are written: with EachLine on the thread that logs, in one
// unbuffered write per line (nothing is lost in a buffer when the process dies); batched,
// on the write-behind's thread.
class LogEncFileOutput final : public LogFileOutputBase {
public:
    LogEncFileOutput(const fs::path& where, std::uint32_t key, FileWriteMode mode, PlaceFailure placeFailure)
        : LogFileOutputBase(where, true, placeFailure) {
        if (FilePath().empty() && placeFailure == PlaceFailure::Quiet) return;  // disabled; the caller falls back
        auto fd = std::make_shared<Platform::UniqueFd>(
            Platform::OpenFileForWrite(FilePath(), Platform::WritePolicy::Private, Platform::WriteStart::Truncate));
        if (!*fd) ESS_THROW(ESS::Exception, L"Can't open file " + Utils::FsPathToWide(FilePath()));
        const bool written = WriteAll(fd->Get(), EncFormat::c_header, sizeof(EncFormat::c_header));
        if (!written || ::lseek(fd->Get(), 0, SEEK_CUR) != static_cast<off_t>(sizeof(EncFormat::c_header))) {
            ESS_THROW(ESS::Exception, L"Bad header size");
        }
        auto transform = std::make_shared<Details::StreamTransform>(key);
        SetFileWrite(
            [fd, transform](std::string& bytes) {
                auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
                transform->ProcessInPlace(p, bytes.size());
                return WriteAll(fd->Get(), p, bytes.size());
            },
            mode);
        // The file holds the lines' UTF-8 bytes: the formatter's UTF-8 line saves the wide one.
        AcceptUtf8();
    }

private:
    bool DoWrite(const std::wstring& line) override {
        std::string bytes = Utils::WideToUtf8(line);
        return DoWriteUtf8Scratch(bytes);
    }

    bool DoWriteUtf8(std::string_view line) override {
        m_bytes.assign(line);
        const bool ok = DoWriteUtf8Scratch(m_bytes);
        if (m_bytes.capacity() > c_keptLineCapacity) std::string().swap(m_bytes);
        return ok;
    }

    // The line end in place.
    bool DoWriteUtf8Scratch(std::string& line) override {
        line += '\n';
        return Emit(line);
    }

    static constexpr std::size_t c_keptLineCapacity = 64 * 1024;

    std::string m_bytes;  // the line being written, kept for its capacity
};

}  // namespace

std::uint32_t LogFileKey() { return g_logFileKey.load(); }

void SetLogFileKey(std::uint32_t key) { g_logFileKey.store(key); }

FileOutputResult CreateEncFileOutput(const fs::path& where, FileWriteMode mode, PlaceFailure placeFailure) {
    return CreateEncFileOutput(where, LogFileKey(), mode, placeFailure);
}

FileOutputResult CreateEncFileOutput(const fs::path& where, std::uint32_t key, FileWriteMode mode,
                                     PlaceFailure placeFailure) {
    auto device = std::make_shared<LogEncFileOutput>(where, key, mode, placeFailure);
    return {device, device->FilePath()};
}

}  // namespace ObLogV2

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

// Every line goes to the file at once (one unbuffered write), so nothing is lost in a
// buffer when the process dies.
class LogEncFileOutput final : public LogFileOutputBase {
public:
    LogEncFileOutput(const fs::path& where, std::uint32_t key) : LogFileOutputBase(where, true), m_transform(key) {
        m_fd = Platform::OpenFileForWrite(FilePath(), Platform::WritePolicy::Private, Platform::WriteStart::Truncate);
        if (!m_fd) ESS_THROW(ESS::Exception, L"Can't open file " + Utils::FsPathToWide(FilePath()));
        const bool written = WriteAll(m_fd.Get(), EncFormat::c_header, sizeof(EncFormat::c_header));
        if (!written || ::lseek(m_fd.Get(), 0, SEEK_CUR) != static_cast<off_t>(sizeof(EncFormat::c_header))) {
            ESS_THROW(ESS::Exception, L"Bad header size");
        }
    }

private:
    bool DoWrite(const std::wstring& line) override {
        std::string bytes = Utils::WideToUtf8(line);
        bytes += '\n';
        auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
        m_transform.ProcessInPlace(p, bytes.size());
        return WriteAll(m_fd.Get(), p, bytes.size());
    }

    Platform::UniqueFd m_fd;
    Details::StreamTransform m_transform;
};

}  // namespace

std::uint32_t LogFileKey() { return g_logFileKey.load(); }

void SetLogFileKey(std::uint32_t key) { g_logFileKey.store(key); }

FileOutputResult CreateEncFileOutput(const fs::path& where) { return CreateEncFileOutput(where, LogFileKey()); }

FileOutputResult CreateEncFileOutput(const fs::path& where, std::uint32_t key) {
    auto device = std::make_shared<LogEncFileOutput>(where, key);
    return {device, device->FilePath()};
}

}  // namespace ObLogV2

#include "ObLogV2/Output/LogEncFileOutputV2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ESS/Raise.h"
#include "ObLogV2/Output/LogEncFormat.h"
#include "ObLogV2/Output/LogFileKey.h"
#include "ObLogV2/Output/LogStreamTransform.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

namespace fs = std::filesystem;

namespace ObLogV2 {

namespace {

std::atomic<std::uint32_t> g_logFileKey{c_defaultLogFileKey};

// Opens for writing, truncated, only when the path is a regular file of ours (never
// through a link); -1 otherwise.
int OpenPrivateTruncated(const fs::path& path) {
    if (path.empty()) return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    const int flags = ours ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, p, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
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
        m_fd = OpenPrivateTruncated(FilePath());
        if (m_fd < 0) ESS_THROW(ESS::Exception, L"Can't open file " + Utils::FsPathToWide(FilePath()));
        const bool written = WriteAll(m_fd, EncFormat::c_header, sizeof(EncFormat::c_header));
        if (!written || ::lseek(m_fd, 0, SEEK_CUR) != static_cast<off_t>(sizeof(EncFormat::c_header))) {
            ::close(m_fd);
            m_fd = -1;
            ESS_THROW(ESS::Exception, L"Bad header size");
        }
    }

    ~LogEncFileOutput() override {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    bool DoWrite(const std::wstring& line) override {
        std::string bytes = Utils::WideToUtf8(line);
        bytes += '\n';
        auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
        m_transform.ProcessInPlace(p, bytes.size());
        return WriteAll(m_fd, p, bytes.size());
    }

    int m_fd = -1;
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

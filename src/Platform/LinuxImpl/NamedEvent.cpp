#include "Platform/NamedEvent.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <cerrno>
#include <utility>

#include "ESS/Raise.h"
#include "Platform/EarlyReport.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/RuntimeFolder.h"
#include "Platform/LinuxImpl/SecurityDescriptor.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"
#include "Utils/StringUtils.h"

namespace Platform {

struct NamedEvent::Data {
    UniqueFd m_lock;  // held shared by every holder
    UniqueFd m_fifo;  // holds a byte while the event is set
    bool m_alreadyExisted = false;
};

namespace {

[[noreturn]] void ThrowCreateFailed(int code) {
    ESS_THROW(ESS::Exception, fmt::format(L"CreateEvent() failed: {}", Win32::FormatSystemMessage(static_cast<std::uint32_t>(code))));
}

// Owner-only access for the creator: the account itself and root.
mode_t EventFileMode() {
    const Win32::AccessControlList acl({Win32::ExplicitAccess{
        Win32::c_eventAllAccess, Win32::c_setAccess, 0,
        Win32::Trustee{Win32::c_trusteeIsSid, Win32::c_trusteeIsWellKnownGroup, Win32::Sid::CreatorOwner()}}});
    return Win32::SecurityDescriptor(acl).FileMode();
}

// Opens (creating when missing) one file of the event and checks that it is what it must
// be and belongs to this account.
UniqueFd OpenPart(const std::filesystem::path& path, bool fifo, mode_t mode) {
    if (fifo && ::mkfifo(path.c_str(), mode) != 0 && errno != EEXIST) return UniqueFd();
    const int flags = fifo ? O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW : O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (!fd) return fd;
    struct stat st {};
    int problem = 0;
    if (::fstat(fd.Get(), &st) != 0) {
        problem = errno;
    } else if (fifo ? !S_ISFIFO(st.st_mode) : !S_ISREG(st.st_mode)) {
        problem = EEXIST;
    } else if (st.st_uid != ::geteuid()) {
        problem = EACCES;  // another account's object is not ours
    }
    if (problem != 0) {
        fd.Reset();
        errno = problem;
    }
    return fd;
}

int FlockRetry(int fd, int operation) {
    return RetryOnEintr([&] { return ::flock(fd, operation); });
}

void CloseLogged(UniqueFd fd) {
    const int code = fd.Close();
    if (code == 0) return;
    try {
        Platform::ReportEarly(fmt::format(L"NamedEvent CloseHandle() failed: {}",
                                          Win32::FormatSystemMessage(static_cast<std::uint32_t>(code))));
    } catch (...) {
        // Called from the destructor: a failed report is dropped.
    }
}

}  // namespace

std::string NamedEvent::FileStem(const std::wstring& name) {
    std::string stem;
    for (unsigned char c : Utils::WideToUtf8(name)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (c == '.' && !stem.empty());
        stem += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return stem;
}

std::filesystem::path NamedEvent::DefaultFolder() {
    std::filesystem::path folder = AccountRuntimeFolder();
    if (folder.empty()) ThrowCreateFailed(EACCES);
    return folder;
}

NamedEvent::NamedEvent(const std::wstring& nameIn) : NamedEvent(nameIn, std::filesystem::path()) {}

NamedEvent::NamedEvent(const std::wstring& nameIn, const std::filesystem::path& folderIn) : m_data(std::make_unique<Data>()) {
    ESS_ASSERT(!nameIn.empty());
    ESS_ASSERT(!boost::contains(nameIn, "\\"));

    const std::filesystem::path folder = folderIn.empty() ? DefaultFolder() : folderIn;
    const std::string stem = FileStem(nameIn);
    const mode_t mode = EventFileMode();

    // Openers pass the gate one at a time, so that deciding "first" and taking the shared
    // lock is one step for everyone else.
    UniqueFd gate = OpenPart(folder / "velorin-vdi-events.gate", false, mode);
    if (!gate || FlockRetry(gate.Get(), LOCK_EX) != 0) {
        const int code = errno;
        gate.Reset();
        ThrowCreateFailed(code);
    }
    int code = 0;
    Data& data = *m_data;
    data.m_lock = OpenPart(folder / (stem + ".event"), false, mode);
    if (data.m_lock) data.m_fifo = OpenPart(folder / (stem + ".fifo"), true, mode);
    if (!data.m_lock || !data.m_fifo) {
        code = errno;
    } else if (FlockRetry(data.m_lock.Get(), LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: a fresh event, whatever a crashed holder left behind.
        char drain[64];
        while (::read(data.m_fifo.Get(), drain, sizeof drain) > 0) {
        }
        if (FlockRetry(data.m_lock.Get(), LOCK_SH) != 0) code = errno;
    } else if (errno == EWOULDBLOCK) {
        data.m_alreadyExisted = true;
        if (FlockRetry(data.m_lock.Get(), LOCK_SH) != 0) code = errno;
    } else {
        code = errno;
    }
    gate.Reset();
    if (code != 0) {
        data.m_fifo.Reset();
        data.m_lock.Reset();
        m_data.reset();
        ThrowCreateFailed(code);
    }
}

NamedEvent::~NamedEvent() {
    // The lock goes first: an opener that then finds no holder starts afresh and empties
    // the state itself.
    CloseLogged(std::move(m_data->m_lock));
    CloseLogged(std::move(m_data->m_fifo));
}

bool NamedEvent::AlreadyExisted() const { return m_data->m_alreadyExisted; }

void NamedEvent::Signal() {
    if (Signaled()) return;
    const char byte = 1;
    // A full pipe is set all the same.
    if (::write(m_data->m_fifo.Get(), &byte, 1) != 1 && errno != EAGAIN) {
        ESS_THROW(ESS::Exception, fmt::format(L"SetEvent() failed: {}", Win32::FormatSystemMessage(static_cast<std::uint32_t>(errno))));
    }
}

bool NamedEvent::Signaled() const {
    pollfd p{m_data->m_fifo.Get(), POLLIN, 0};
    const int ready = RetryOnEintr([&] { return ::poll(&p, 1, 0); });
    if (ready < 0) {
        ESS_THROW(ESS::Exception,
                  fmt::format(L"WaitForSingleObject() failed: {}", Win32::FormatSystemMessage(static_cast<std::uint32_t>(errno))));
    }
    return ready > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace Platform

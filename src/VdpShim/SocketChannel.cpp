/*
 * Carries channels over Unix sockets that keep message boundaries, one socket file per channel
 * name in a private folder. The host side makes a ChannelListener, which claims the name with a
 * lock file and accepts connections; the client side goes through the C functions collected by
 * SocketChannelFunctions. Both ends check that the peer runs under the same user. A hang-up of the
 * far end is not a read error: it reaches the reader's side as a session change through
 * SessionWatch.
 */
#include "VdpShim/SocketChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/RuntimeFolder.h"
#include "Platform/LinuxImpl/UnixSocketAddress.h"
#include "Platform/NamedEvent.h"
#include "Platform/RetryOnEintr.h"
#include "Utils/CurrentModule.h"
#include "Utils/StringUtils.h"
#include "VdpShim/SessionWatch.h"

namespace VdpShim {

namespace {

constexpr const char* c_folderName = "vch";

// What the opaque channel handle points to. SocketOpenEx allocates it and SocketClose deletes it,
// which closes the socket.
struct SocketChannel {
    Platform::UniqueFd m_fd;
    bool m_hangUpPosted = false;
};

[[noreturn]] void ThrowSystem(const std::wstring& what, int code) {
    ESS_THROW(ChannelSocketError, what + L": " + ObSharedUtils::LastErrorInfo::FromCode(code).ToString());
}

// The name becomes a file name in the channel folder, so anything that would lead out of that
// folder is refused.
bool ValidName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    const std::string text(name);
    return text.find('/') == std::string::npos && text != "." && text != "..";
}

extern "C" ChannelHandle SocketOpenEx(std::uint32_t sessionId, const char* name, std::uint32_t /*flags*/) {
    if (sessionId != c_currentSession || !ValidName(name)) {
        errno = EINVAL;
        return nullptr;
    }
    std::filesystem::path folder;
    try {
        folder = ChannelFolder();
    } catch (const ChannelSocketError&) {
        errno = EACCES;
        return nullptr;
    }
    // Fits however long the runtime folder's path is.
    const Platform::UnixSocketAddress address(folder, name);
    if (!address.Ok()) return nullptr;
    Platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return nullptr;
    // On a non-blocking Unix socket this connects or fails at once. With the listener's backlog
    // full it fails with EAGAIN, which the caller sees as a failed open.
    if (Platform::RetryOnEintr([&] { return ::connect(fd.Get(), address.Sockaddr(), address.Length()); }) != 0) {
        return nullptr;
    }
    // The listener makes the same check on its side, so a connection is used when both processes
    // have the same effective user.
    if (!PeerIsOurs(fd.Get())) {
        errno = EACCES;
        return nullptr;
    }
    auto* channel = new SocketChannel;
    channel->m_fd = std::move(fd);
    return channel;
}

// Returns 1 with a count of 0 both when nothing is waiting and after a hang-up, so a caller cannot
// tell the two apart from the result; 0 means a real failure with the reason in errno.
extern "C" int SocketRead(ChannelHandle handle, std::uint32_t timeoutMs, char* buffer, std::uint32_t size,
                          std::uint32_t* bytesRead) {
    auto* channel = static_cast<SocketChannel*>(handle);
    *bytesRead = 0;
    if (timeoutMs != 0) {
        pollfd wait{channel->m_fd.Get(), POLLIN, 0};
        // A timeout of 0xFFFFFFFF becomes -1 here, which poll takes as no limit. When the time
        // runs out poll gives 0, and the receive below then finds nothing and reports an empty
        // read.
        if (Platform::RetryOnEintr([&] { return ::poll(&wait, 1, static_cast<int>(timeoutMs)); }) < 0) return 0;
    }
    iovec part{buffer, size};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // One call takes one whole message. recvmsg is used because its msg_flags tell whether the
    // message was cut: 1600 bytes sent into a buffer of 1000 give n = 1000 with MSG_TRUNC set, and
    // the read fails with its count still 0.
    const ssize_t n = Platform::RetryOnEintr([&] { return ::recvmsg(channel->m_fd.Get(), &header, MSG_DONTWAIT); });
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : 0;
    if ((header.msg_flags & MSG_TRUNC) != 0) {
        // The rest of the message is gone: the reader would get a cut chunk.
        errno = EMSGSIZE;
        return 0;
    }
    if (n == 0) {
        // The far end never sends empty messages: this is its hang-up.
        if (!channel->m_hangUpPosted) {
            // After a hang-up each further read gives 0 bytes again; without this flag every one
            // of them would post the disconnect code anew.
            channel->m_hangUpPosted = true;
            SessionWatch::Notify(c_wtsRemoteDisconnect);
        }
        return 1;
    }
    *bytesRead = static_cast<std::uint32_t>(n);
    return 1;
}

extern "C" int SocketWrite(ChannelHandle handle, const char* buffer, std::uint32_t length,
                           std::uint32_t* bytesWritten) {
    auto* channel = static_cast<SocketChannel*>(handle);
    *bytesWritten = 0;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process. A full socket buffer is a failure here, with EAGAIN in errno, unlike an empty
    // read.
    const ssize_t n = Platform::RetryOnEintr(
        [&] { return ::send(channel->m_fd.Get(), buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (n < 0) return 0;
    *bytesWritten = static_cast<std::uint32_t>(n);
    return 1;
}

extern "C" int SocketClose(ChannelHandle handle) {
    delete static_cast<SocketChannel*>(handle);
    return 1;
}

}  // namespace

// Guards g_chosenFolder, which channel opens may read on one thread while another sets it.
std::mutex g_folderMutex;
std::filesystem::path g_chosenFolder;

// An empty path brings the default folder back. Channels already open keep their sockets.
void SetChannelFolder(const std::filesystem::path& folder) {
    const std::lock_guard<std::mutex> lock(g_folderMutex);
    g_chosenFolder = folder;
}

std::filesystem::path ChannelFolder() {
    {
        // The lock covers the chosen folder alone and is released before the default folder is
        // looked up.
        const std::lock_guard<std::mutex> lock(g_folderMutex);
        if (!g_chosenFolder.empty()) {
            if (!Platform::IsPrivateFolder(g_chosenFolder, true)) {
                ThrowSystem(L"no private channel folder " + Utils::Utf8ToWide(g_chosenFolder.string()), EACCES);
            }
            return g_chosenFolder;
        }
    }
    std::filesystem::path runtime;
    try {
        runtime = Platform::NamedEvent::DefaultFolder();
    } catch (const ESS::Exception& e) {
        ESS_THROW(ChannelSocketError, L"no channel folder: " + e.Text());
    }
    const Platform::UniqueFd base = Platform::OpenPrivateFolder(AT_FDCWD, runtime, ::geteuid(), 022, false);
    if (!base) ThrowSystem(L"no channel folder in " + Utils::Utf8ToWide(runtime.string()), errno);
    // Opened relative to the descriptor of the runtime folder just checked, not by its path again.
    // The mask is stricter too: 077 covers all permissions of group and others, 022 above just
    // their write bits.
    const Platform::UniqueFd folder = Platform::OpenPrivateFolder(base.Get(), c_folderName, ::geteuid(), 077, true);
    if (!folder) ThrowSystem(L"no channel folder in " + Utils::Utf8ToWide(runtime.string()), errno);
    return runtime / c_folderName;
}

ChannelFunctions SocketChannelFunctions() {
    ChannelFunctions functions;
    functions.m_openEx = &SocketOpenEx;
    functions.m_read = &SocketRead;
    functions.m_write = &SocketWrite;
    functions.m_close = &SocketClose;
    return functions;
}

// The kernel supplies these credentials, so the peer cannot choose them. A failed query or an
// unexpected length counts as a foreign peer.
bool PeerIsOurs(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}

// The order is the point: the lock is taken first, then the old socket file is removed, then the
// new one is bound. Removing the file without the lock could cut off a host that is still running.
ChannelListener::ChannelListener(const std::filesystem::path& folder, const std::string& name) : m_path(folder / name) {
    if (!ValidName(name.c_str())) ESS_THROW(ChannelSocketError, L"bad channel name '" + Utils::Utf8ToWide(name) + L"'");
    const std::filesystem::path lockPath = folder / (name + ".lock");
    m_lock.Reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_lock) ThrowSystem(L"cannot open " + Utils::Utf8ToWide(lockPath.string()), errno);
    // The lock, not the socket file, says whether a host is alive: the kernel drops it when the
    // process ends, however it ends, while a socket file stays behind.
    if (Platform::RetryOnEintr([&] { return ::flock(m_lock.Get(), LOCK_EX | LOCK_NB); }) != 0) {
        // Saved because closing the descriptor in Reset may change errno.
        const int code = errno;
        m_lock.Reset();
        if (code == EWOULDBLOCK) {
            ESS_THROW(ChannelSocketError, L"channel '" + Utils::Utf8ToWide(name) + L"' has a host already");
        }
        ThrowSystem(L"cannot lock " + Utils::Utf8ToWide(lockPath.string()), code);
    }
    // Whatever lies at the name was left by a host that ended: the lock is ours.
    static_cast<void>(::unlink(m_path.c_str()));
    // Fits however long the folder's path is; a name that cannot is said as such.
    const Platform::UnixSocketAddress address(folder, name);
    if (!address.Ok()) ESS_THROW(ChannelSocketError, L"cannot listen on " + Utils::Utf8ToWide(address.Error()));
    m_socket.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_socket || ::bind(m_socket.Get(), address.Sockaddr(), address.Length()) != 0 ||
        ::listen(m_socket.Get(), 4) != 0) {
        ThrowSystem(L"cannot listen on " + Utils::Utf8ToWide(m_path.string()), errno);
    }
}

ChannelListener::~ChannelListener() {
    // Runs before the members are destroyed, so the name is removed while the lock is still held
    // and cannot be a successor's socket. The lock file stays: if it were removed, two hosts could
    // hold locks on different files of the same name.
    if (m_socket) static_cast<void>(::unlink(m_path.c_str()));
}

Platform::UniqueFd ChannelListener::Accept() {
    for (;;) {
        // The listening socket does not block, so an empty descriptor comes back when no
        // connection waits or accept fails.
        Platform::UniqueFd fd(Platform::RetryOnEintr(
            [&] { return ::accept4(m_socket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
        if (!fd) return fd;
        // A foreign connection is closed as fd leaves the scope, and the loop goes on to the next
        // one waiting, so the caller does not take it for an empty queue.
        if (PeerIsOurs(fd.Get())) return fd;
    }
}

}  // namespace VdpShim

#include "Platform/LinuxImpl/ThreadMessageQueue.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ESS/Raise.h"
#include "Platform/EarlyReport.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/LinuxImpl/RuntimeFolder.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/Timing.h"
#include "Platform/UniqueFd.h"

namespace Win32 {

namespace {

// One datagram between processes: a fixed-size record, so that anything else is refused.
struct WireMessage {
    std::uint32_t m_magic;
    std::uint32_t m_message;
    std::uint64_t m_wParam;
    std::int64_t m_lParam;
};
constexpr std::uint32_t c_wireMagic = 0x31514D56;  // "VMQ1"

std::uint32_t OwnThreadId() { return static_cast<std::uint32_t>(::gettid()); }

// Endpoints live in a folder of the owner's runtime folder that only the owner can enter,
// so no other account can take a queue's name before it or receive what is meant for it.
constexpr const char* c_endpointFolderName = "velorin-vdi.msgq";

// The owner's endpoint folder in a runtime folder of its, both checked as the owner's own.
Platform::UniqueFd OpenEndpointFolder(const std::filesystem::path& runtime, uid_t owner, bool create) {
    if (runtime.empty()) {
        errno = ENOENT;
        return Platform::UniqueFd();
    }
    const Platform::UniqueFd base = Platform::OpenPrivateFolder(AT_FDCWD, runtime, owner, 022, false);
    if (!base) return Platform::UniqueFd();
    return Platform::OpenPrivateFolder(base.Get(), c_endpointFolderName, owner, 077, create);
}

std::string EndpointName(std::uint32_t threadId) { return std::to_string(threadId); }

// A thread's endpoint in an open endpoint folder, named through the folder's descriptor:
// the name is looked up in the folder that was checked, whatever its path names by now.
sockaddr_un EndpointAddress(const Platform::UniqueFd& folder, std::uint32_t threadId, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = fmt::format("/proc/self/fd/{}/{}", folder.Get(), EndpointName(threadId));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // far below the 108 bytes
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

class Queue {
public:
    explicit Queue(std::uint32_t threadId) : m_threadId(threadId) {
        m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake) ThrowLastError(L"eventfd");
        OpenSocket();
    }
    ~Queue() {
        // The name goes with the queue; a crashed process's names are replaced on the next bind.
        if (m_socket) static_cast<void>(::unlinkat(m_folder.Get(), EndpointName(m_threadId).c_str(), 0));
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // From any thread of this process.
    bool Push(const ThreadMessage& message) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_items.size() >= c_threadQueueLimit) {
                errno = EAGAIN;
                return false;
            }
            m_items.push_back(message);
        }
        const std::uint64_t one = 1;
        // A full counter still wakes the reader.
        [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
        return true;
    }

    // On the owning thread only.
    int Get(ThreadMessage& message) {
        for (;;) {
            if (TakeFront(message)) return message.m_message == c_wmQuit ? 0 : 1;
            pollfd fds[2] = {{m_wake.Get(), POLLIN, 0}, {m_socket.Get(), POLLIN, 0}};
            const nfds_t count = m_socket ? 2 : 1;
            if (Platform::RetryOnEintr([&] { return ::poll(fds, count, -1); }) < 0) return -1;
            if (fds[0].revents != 0) {
                std::uint64_t drained = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wake.Get(), &drained, sizeof drained);
            }
            if (count == 2 && fds[1].revents != 0) ReceiveFromOtherProcesses();
        }
    }

    // On the owning thread only: the next message without waiting.
    bool Peek(ThreadMessage& message) {
        if (TakeFront(message)) return true;
        if (m_socket) ReceiveFromOtherProcesses();
        return TakeFront(message);
    }

private:
    bool TakeFront(ThreadMessage& message) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty()) return false;
        message = m_items.front();
        m_items.pop_front();
        return true;
    }

    // A thread without an endpoint (no safe folder) still has its queue for posts within
    // the process; only posts from other processes cannot reach it, and fail.
    void OpenSocket() {
        Platform::UniqueFd folder = OpenEndpointFolder(Platform::AccountRuntimeFolder(), ::geteuid(), true);
        Platform::UniqueFd socket;
        if (folder) {
            // What is at the name was left by an ended thread of this account: only it can
            // write in the folder.
            static_cast<void>(::unlinkat(folder.Get(), EndpointName(m_threadId).c_str(), 0));
            socket.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        }
        const int on = 1;
        socklen_t length = 0;
        const sockaddr_un address = folder ? EndpointAddress(folder, m_threadId, length) : sockaddr_un{};
        if (!socket || ::setsockopt(socket.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
            ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            Platform::ReportEarly(fmt::format(L"Thread message queue {}: no posts from other processes: {}", m_threadId,
                                              FormatSystemMessage(static_cast<std::uint32_t>(errno))));
            return;
        }
        m_folder = std::move(folder);
        m_socket = std::move(socket);
    }

    void ReceiveFromOtherProcesses() {
        for (;;) {
            WireMessage wire{};
            iovec part{&wire, sizeof wire};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = Platform::RetryOnEintr([&] { return ::recvmsg(m_socket.Get(), &header, MSG_DONTWAIT); });
            if (n < 0) return;  // drained (or nothing we could read)
            const std::optional<ucred> sender = Credentials(header);
            if (n != static_cast<ssize_t>(sizeof wire) || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
                wire.m_magic != c_wireMagic || !sender || !details::MayPost(sender->uid, ::geteuid())) {
                continue;  // not ours, or from someone who may not post here: dropped
            }
            ThreadMessage message;
            message.m_message = wire.m_message;
            message.m_wParam = wire.m_wParam;
            message.m_lParam = wire.m_lParam;
            message.m_time = Platform::TickCount();
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_items.size() < c_threadQueueLimit) m_items.push_back(message);
        }
    }

    static std::optional<ucred> Credentials(msghdr& header) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                return credentials;
            }
        }
        return std::nullopt;
    }

    const std::uint32_t m_threadId;
    Platform::UniqueFd m_wake;    // counts posts within the process
    Platform::UniqueFd m_folder;  // the endpoint folder, while the socket is bound in it
    Platform::UniqueFd m_socket;  // posts of other processes; none without a safe folder
    std::mutex m_mutex;
    std::deque<ThreadMessage> m_items;
};

// The queues of this process's threads by thread id. Never destroyed: threads may still end
// (and drop their queues) while static objects are torn down.
struct Registry {
    std::mutex m_mutex;
    std::map<std::uint32_t, std::shared_ptr<Queue>> m_queues;
};
Registry& Queues() {
    static Registry* const registry = new Registry;
    return *registry;
}

// The calling thread's share of its queue; leaving the thread removes the queue.
class QueueHolder {
public:
    ~QueueHolder() {
        if (!m_queue) return;
        Registry& registry = Queues();
        const std::lock_guard<std::mutex> lock(registry.m_mutex);
        registry.m_queues.erase(m_threadId);
    }
    Queue& Get() {
        if (!m_queue) {
            m_threadId = OwnThreadId();
            m_queue = std::make_shared<Queue>(m_threadId);
            Registry& registry = Queues();
            const std::lock_guard<std::mutex> lock(registry.m_mutex);
            registry.m_queues[m_threadId] = m_queue;
        }
        return *m_queue;
    }

private:
    std::uint32_t m_threadId = 0;
    std::shared_ptr<Queue> m_queue;
};
thread_local QueueHolder t_queue;

std::shared_ptr<Queue> FindQueue(std::uint32_t threadId) {
    Registry& registry = Queues();
    const std::lock_guard<std::mutex> lock(registry.m_mutex);
    const auto found = registry.m_queues.find(threadId);
    return found == registry.m_queues.end() ? nullptr : found->second;
}

// The n-th (from 0) blank-separated word of a text; empty when there are fewer.
std::string_view Field(std::string_view text, int n) {
    for (int i = 0;; ++i) {
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) return {};
        text.remove_prefix(start);
        const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
        if (i == n) return text.substr(0, end);
        text.remove_prefix(end);
    }
}

// The owner (effective uid) and process (thread group) of a kernel thread id.
struct ThreadOwner {
    std::uint32_t m_uid = 0;
    std::uint32_t m_processId = 0;
};
std::optional<ThreadOwner> OwnerOf(std::uint32_t threadId) {
    const std::optional<std::string> status = details::ReadWholeFile(fmt::format("/proc/{}/status", threadId));
    if (!status) return std::nullopt;
    const std::optional<std::string_view> uids = details::StatusField(*status, "Uid");
    const std::optional<std::string_view> tgid = details::StatusField(*status, "Tgid");
    if (!uids || !tgid) return std::nullopt;
    // "real effective saved filesystem": the effective one decides, as for our own files.
    const std::optional<std::uint32_t> uid = details::ParseUint32(Field(*uids, 1));
    const std::optional<std::uint32_t> processId = details::ParseUint32(*tgid);
    if (!uid || !processId) return std::nullopt;
    return ThreadOwner{*uid, *processId};
}

// Where the owner's process may have put its endpoints: the runtime folders of its account,
// the one in its own environment first.
std::vector<Platform::RuntimeFolderChoice> RuntimeFoldersOf(const ThreadOwner& owner) {
    std::vector<std::string> xdgRuntimeDirs;
    if (const std::optional<std::string> environment =
            details::ReadWholeFile(fmt::format("/proc/{}/environ", owner.m_processId))) {
        if (const std::optional<std::string_view> dir = details::EnvironValue(*environment, "XDG_RUNTIME_DIR")) {
            xdgRuntimeDirs.emplace_back(*dir);
        }
    }
    if (owner.m_uid == static_cast<std::uint32_t>(::geteuid())) {
        if (const char* own = std::getenv("XDG_RUNTIME_DIR"); own != nullptr) xdgRuntimeDirs.emplace_back(own);
    }
    return Platform::RuntimeFolderChoices(owner.m_uid, xdgRuntimeDirs);
}

bool PostToOtherProcess(std::uint32_t threadId, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    const std::optional<ThreadOwner> owner = OwnerOf(threadId);
    if (!owner || owner->m_processId == static_cast<std::uint32_t>(::getpid())) {
        errno = ESRCH;  // gone, or one of ours without a queue
        return false;
    }
    if (!details::MayPost(static_cast<std::uint32_t>(::geteuid()), owner->m_uid)) {
        errno = EPERM;
        return false;
    }
    const Platform::UniqueFd socket = details::ConnectToQueue(threadId);
    return socket && details::SendThreadMessage(socket.Get(), message, wParam, lParam);
}

}  // namespace

namespace details {

Platform::UniqueFd ConnectToQueue(std::uint32_t threadId) {
    const std::optional<ThreadOwner> owner = OwnerOf(threadId);
    if (!owner) {
        errno = ESRCH;
        return Platform::UniqueFd();
    }
    for (const Platform::RuntimeFolderChoice& runtime : RuntimeFoldersOf(*owner)) {
        const Platform::UniqueFd folder = OpenEndpointFolder(runtime.m_path, owner->m_uid, false);
        if (!folder) continue;
        Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket) return socket;
        socklen_t length = 0;
        const sockaddr_un address = EndpointAddress(folder, threadId, length);
        if (Platform::RetryOnEintr(
                [&] { return ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length); }) == 0) {
            return socket;
        }
    }
    errno = ECONNREFUSED;  // no endpoint of the owner's: the thread has no queue, or it cannot take posts
    return Platform::UniqueFd();
}

bool SendThreadMessage(int socket, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    const WireMessage wire{c_wireMagic, message, wParam, lParam};
    const ssize_t sent = Platform::RetryOnEintr([&] { return ::send(socket, &wire, sizeof wire, 0); });
    return sent == static_cast<ssize_t>(sizeof wire);
}

std::filesystem::path QueueEndpointFolder() {
    const std::filesystem::path runtime = Platform::AccountRuntimeFolder();
    return runtime.empty() ? runtime : runtime / c_endpointFolderName;
}

bool MayPost(std::uint32_t senderUid, std::uint32_t ownUid) { return senderUid == 0 || senderUid == ownUid; }

}  // namespace details

void EnsureThreadMessageQueue() { t_queue.Get(); }

int GetThreadMessage(ThreadMessage& message) { return t_queue.Get().Get(message); }

bool PeekThreadMessage(ThreadMessage& message) { return t_queue.Get().Peek(message); }

bool PostThreadMessage(std::uint32_t threadId, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    if (const std::shared_ptr<Queue> queue = FindQueue(threadId)) {
        ThreadMessage item;
        item.m_message = message;
        item.m_wParam = wParam;
        item.m_lParam = lParam;
        item.m_time = Platform::TickCount();
        return queue->Push(item);
    }
    return PostToOtherProcess(threadId, message, wParam, lParam);
}

}  // namespace Win32

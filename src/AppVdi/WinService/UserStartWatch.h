#pragma once

// Watches a user process the service started until it connects back: tells its session,
// once, when the process ends first or has not connected within a time limit, so that the
// desktop application hears why and the session's place is freed. Waits on the process's
// descriptor in the service thread's own I/O context: no thread, no polling. Made, told
// and destroyed on that message thread; destroying it ends the watch.
//
// Usage (in the session, on the service's thread):
//     m_watch = std::make_unique<UserStartWatch>(getMsgThread(), std::move(user.m_started), user.m_pid,
//                                                limit, [this](const std::wstring& why) { Fail(why); });
//     ... the user process connected:  m_watch.reset();

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace iCore {
class MsgThread;
}

namespace Win32 {
class ProcInfo;
}

namespace AppVdi::WinService {

class UserStartWatch {
public:
    using NotConnectedFn = std::function<void(const std::wstring& why)>;

    // process: the started child (may be null: then only the time limit is watched); pid:
    // its id, for the texts. thread: the current thread.
    UserStartWatch(iCore::MsgThread& thread, std::shared_ptr<Win32::ProcInfo> process, std::uint32_t pid,
                   std::chrono::milliseconds limit, NotConnectedFn notConnected);
    ~UserStartWatch();
    UserStartWatch(const UserStartWatch&) = delete;
    UserStartWatch& operator=(const UserStartWatch&) = delete;

    // The texts: how the process ended (its exit code, or 128 and the signal's number; none
    // when it cannot be told), and the limit that passed.
    static std::wstring EndedText(std::uint32_t pid, int status, bool statusKnown);
    static std::wstring TimedOutText(std::uint32_t pid, std::chrono::milliseconds limit);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace AppVdi::WinService

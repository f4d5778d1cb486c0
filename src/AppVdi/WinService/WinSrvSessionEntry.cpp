// The run mode "WinSrvSessionEntry": proves that a program runs in the session it was
// started in. There is no window system to open a window in, so it prints its title and
// stays until SIGINT or SIGTERM asks it to go, then ends with 0.
//     velorin-vdi /entry WinSrvSessionEntry [title]

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/UniqueFd.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"

namespace AppVdi::WinService {

namespace {

int WinSrvSessionEntry(const Utils::ArgStringList& args) {
    const std::string title = args.empty() ? std::string() : args[0];
    // The run mode starts no thread, so blocking the signals here keeps them pending for the
    // descriptor instead of ending the process.
    sigset_t mask;
    ::sigemptyset(&mask);
    ::sigaddset(&mask, SIGINT);
    ::sigaddset(&mask, SIGTERM);
    sigset_t old;
    if (::pthread_sigmask(SIG_BLOCK, &mask, &old) != 0) return 1;
    const Platform::UniqueFd fd(::signalfd(-1, &mask, SFD_CLOEXEC));
    if (!fd.Valid()) {
        Utils::FmtCout::Instance().Add("error: signalfd: errno {}", errno);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return 1;
    }
    Utils::FmtCout::Instance().Write(title);
    signalfd_siginfo info{};
    while (::read(fd.Get(), &info, sizeof(info)) < 0 && errno == EINTR) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("WinSrvSessionEntry", WinSrvSessionEntry, true);

}  // namespace

}  // namespace AppVdi::WinService

#include "Platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "Platform/EarlyReport.h"
#include "Platform/LinuxImpl/FaultSignals.h"
#include "Platform/OsTryCatch.h"
#include "Utils/ExeName.h"
#include "Utils/FuncRAII.h"
#include "Utils/ThreadNames.h"

namespace Platform {

namespace {

// The process's nice is that of its main thread, whose id is the process id.
int ProcessNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? nice : 0;
}

void ReportRefusalOnce(int nice, int error) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    // Before the program has recorded its executable the early log has no file to go to.
    if (!Utils::ExeName::IsInitialized()) return;
    Platform::ReportEarly(fmt::format("Thread priority: nice {} refused for thread {}: {} (not reported again)", nice,
                                      Platform::GetCurrentThreadID(), std::generic_category().message(error)));
}

}  // namespace

Thread::Thread(const std::string& name) : m_name(MakeName(name)) {}

Thread::~Thread() { Join(); }

void Thread::Join() {
    if (!m_thread || !m_thread->joinable()) return;
    // The thread would wait for itself: a fatal stop rather than the standard library's throw,
    // which from a destructor ends in std::terminate.
    ESS_ASSERT(!JoinedFromItsOwnThread());
    m_thread->join();
}

bool Thread::JoinedFromItsOwnThread() const { return m_thread->get_id() == std::this_thread::get_id(); }

std::string Thread::MakeName(const std::string& name) {
    return name + "/" + Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID());
}

void Thread::start(Priority priority) {
    ESS_ASSERT(!m_thread);
    m_priority = priority;
    m_thread = std::make_unique<std::thread>([this] { Body(); });
}

ThreadId Thread::getID() const {
    ESS_ASSERT(m_id != 0);
    return m_id.load();
}

int Thread::PriorityLevel(Priority priority) {
    switch (priority) {
        case Priority::Idle: return -15;
        case Priority::Lowest: return -2;
        case Priority::BelowNormal: return -1;
        case Priority::Normal: return 0;
        case Priority::AboveNormal: return 1;
        case Priority::Highest: return 2;
        case Priority::TimeCritical: return 15;
        case Priority::Default: return 0;
    }
    return 0;
}

int Thread::NiceForLevel(int level) {
    if (level <= -15) return 19;
    if (level >= 15) return -20;
    return -5 * level;  // -2 -> 10, -1 -> 5, 1 -> -5, 2 -> -10
}

int Thread::NiceFor(Priority priority, int processNice) {
    return std::clamp(processNice + NiceForLevel(PriorityLevel(priority)), c_niceHighest, c_niceLowest);
}

void Thread::ApplyToCurrentThread(Priority priority) {
    const int savedErrno = errno;
    const int nice = NiceFor(priority, ProcessNice());
    const auto tid = static_cast<id_t>(Platform::GetCurrentThreadID());
    // Raising priority needs privileges; without them the thread keeps the nice it inherited.
    if (::setpriority(PRIO_PROCESS, tid, nice) != 0) ReportRefusalOnce(nice, errno);
    errno = savedErrno;
}

int Thread::ProcessorsOfCurrentThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    // Refused only where the machine has more processors than the set holds.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void Thread::Body() {
    m_state.exchange(1);
    // A fault handler needs a stack of its own to report a stack overflow of this thread.
    WinExcept::EnsureSignalStack();
    ApplyToCurrentThread(m_priority);
    const ThreadId id = Platform::GetCurrentThreadID();
    m_id.store(id);
    // The kernel keeps 15 characters; the registry keeps the whole name.
    ::pthread_setname_np(::pthread_self(), m_name.substr(0, 15).c_str());
    Utils::ThreadNames::Instance().Register(id, m_name);
    Utils::FuncRAII unregister([id] { Utils::ThreadNames::Instance().Unregister(id); });
    Utils::FuncRAII finished([this] { m_state.exchange(2); });

    auto work = [this] { run(); };
    Utils::ExecuterWrapper executor(work);
    std::unique_ptr<Utils::ExceptionInfo> escaped = OsTryCatch(executor, OsTryCatchType::enOsTCTDefault);
    if (escaped) ESS::HaltOnUnexpected(*escaped, L"Platform::Thread");
}

}  // namespace Platform

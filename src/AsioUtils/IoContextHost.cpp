#include "AsioUtils/IoContextHost.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "ESS/Assert.h"
#include "Platform/WaitForever.h"
#include "Utils/FuncRAII.h"
#include "Utils/GlobalMutex.h"
#include "Utils/ThreadRunFn.h"
#include "Utils/ThreadSyncEvent.h"

namespace AsioUtils {

IoContextHost& IoContextHost::Instance() {
    static auto* pHost = new IoContextHost();
    return *pHost;
}

void IoContextHost::AddRef() {
    Utils::GlobalMutexLock();
    Utils::GlobalMutexGuard guard;
    // Started whenever no context is up, whatever the count says.
    if (m_pContext == nullptr) StartThread();
    ESS_ASSERT(m_pContext);
    ++m_counter;  // counted only once the context is up: a failed start leaves no count
}

void IoContextHost::RemoveRef() {
    std::unique_ptr<Utils::IVirtualDestroy> stopped;
    {
        Utils::GlobalMutexLock();
        Utils::GlobalMutexGuard guard;
        ESS_ASSERT(m_counter > 0);
        if (--m_counter > 0) return;
        ESS_ASSERT(m_pContext);
        m_pContext.load()->stop();  // the loop returns although the work guard is held
        stopped = std::move(m_thread);
        m_pContext = nullptr;  // a reference taken from here on starts a new thread
    }
    // Joined outside the Utils lock: a handler still running may print to the console,
    // which takes that lock.
    stopped.reset();
}

boost::asio::io_context& IoContextHost::Context() const {
    boost::asio::io_context* p = m_pContext.load();
    ESS_ASSERT(m_pContext);
    return *p;
}

std::int32_t IoContextHost::RefCount() const {
    Utils::GlobalMutexLock();
    Utils::GlobalMutexGuard guard;
    return m_counter;
}

void IoContextHost::StartThread() {
    ESS_ASSERT(!m_thread);
    auto started = boost::make_shared<Utils::ThreadSyncEvent>();
    auto body = [this, started] {
        boost::asio::io_context context;
        m_pContext = &context;
        Utils::SignalSyncEvent(started);
        auto work = boost::asio::make_work_guard(context.get_executor());
        context.run();
        boost::asio::io_context* self = &context;
        m_pContext.compare_exchange_strong(self, nullptr);  // unless a newer context is up
        work.reset();
        // The context goes with this scope, and the handlers that never ran with it.
    };
    Utils::FuncRAIIReset abandon([started] { started->Abandon(); });  // the thread may be refused
    m_thread = Utils::ThreadRunFn(body, "AsioIo");
    abandon.Reset();
    static_cast<void>(started->Wait(Platform::c_waitForever));  // without limit: true once signalled
}

IoContextRef::IoContextRef() : m_pHost(&IoContextHost::Instance()) { m_pHost->AddRef(); }

IoContextRef::IoContextRef(std::shared_ptr<OwnIoContext> own) : m_pHost(nullptr), m_own(std::move(own)) {
    ESS_ASSERT(m_own);
}

IoContextRef::IoContextRef(const IoContextRef& other) : m_pHost(other.m_pHost), m_own(other.m_own) {
    if (m_pHost != nullptr) m_pHost->AddRef();
}

IoContextRef::~IoContextRef() {
    if (m_pHost != nullptr) m_pHost->RemoveRef();
}

boost::asio::io_context& IoContextRef::Context() const {
    return m_pHost != nullptr ? m_pHost->Context() : m_own->Context();
}

bool IoContextRef::OnItsThread() const {
    if (m_pHost != nullptr) return m_pHost->Context().get_executor().running_in_this_thread();
    return m_own->OnRunnerThread();
}

bool IoContextRef::Post(const std::function<void()>& fn) const {
    ESS_ASSERT(fn);
    if (m_pHost == nullptr) return m_own->Post(fn);
    boost::asio::post(m_pHost->Context(), fn);
    return true;
}

}  // namespace AsioUtils

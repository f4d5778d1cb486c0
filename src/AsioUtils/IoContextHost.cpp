#include "AsioUtils/IoContextHost.h"

#include <mutex>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/ThreadRunFn.h"
#include "Utils/ThreadSyncEvent.h"

namespace AsioUtils {

namespace {

// Serialises every start, stop and count change of the host.
Platform::MutexRecursive& HostLock() {
    static auto* pLock = new Platform::MutexRecursive();  // never destroyed, like the host
    return *pLock;
}

}  // namespace

IoContextHost& IoContextHost::Instance() {
    static auto* pHost = new IoContextHost();
    return *pHost;
}

void IoContextHost::AddRef() {
    std::lock_guard<Platform::details::ILockable> guard(HostLock());
    // Started whenever no context is up, whatever the count says.
    if (m_pContext == nullptr) StartThread();
    ESS_ASSERT(m_pContext);
    ++m_counter;  // counted only once the context is up: a failed start leaves no count
}

void IoContextHost::RemoveRef() {
    std::lock_guard<Platform::details::ILockable> guard(HostLock());
    ESS_ASSERT(m_counter > 0);
    if (--m_counter > 0) return;
    ESS_ASSERT(m_pContext);
    m_pContext.load()->stop();  // the loop returns although the work guard is held
    m_thread.reset();            // joins
    m_pContext = nullptr;
}

boost::asio::io_context& IoContextHost::Context() const {
    boost::asio::io_context* p = m_pContext.load();
    ESS_ASSERT(m_pContext);
    return *p;
}

std::int32_t IoContextHost::RefCount() const {
    std::lock_guard<Platform::details::ILockable> guard(HostLock());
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
        m_pContext = nullptr;
        work.reset();
        // The context goes with this scope, and the handlers that never ran with it.
    };
    m_thread = Utils::ThreadRunFn(body, "AsioIo");
    started->Wait(Utils::ThreadSyncEvent::c_infinite);
}

IoContextRef::IoContextRef() : m_pHost(&IoContextHost::Instance()) { m_pHost->AddRef(); }

IoContextRef::IoContextRef(const IoContextRef& other) : m_pHost(other.m_pHost) { m_pHost->AddRef(); }

IoContextRef::~IoContextRef() { m_pHost->RemoveRef(); }

boost::asio::io_context& IoContextRef::Context() const { return m_pHost->Context(); }

}  // namespace AsioUtils

#include "ObNet/NetThread.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Platform/TypeName.h"
#include "Platform/WaitForever.h"
#include "Utils/ThreadSyncEvent.h"

namespace ObNet {

namespace {

// The instance and whether one was made; guarded by Lock().
struct InstanceSlot {
    std::unique_ptr<NetThread> m_thread;
    bool m_created = false;

    // At exit a thread that is still referenced (a log direction that sends through a UDP
    // socket outlives this holder) is left running: the process is ending, and stopping it
    // under its users would be a fatal stop at every exit.
    ~InstanceSlot() {
        if (m_thread && m_thread->SafeRefCount() != 0) static_cast<void>(m_thread.release());
    }
};

Platform::Mutex& InstanceMutex() {
    static Platform::Mutex mutex;
    return mutex;
}

// Made after the log root, so that it goes before the root at exit (the thread's log node
// must not outlive the root).
InstanceSlot& TheInstance() {
    static_cast<void>(ObLog::Instance());
    static InstanceSlot instance;
    return instance;
}

}  // namespace

NetThread::NetThread()
    : Platform::Thread("NetThread"),
      m_startEvent(boost::make_shared<Utils::ThreadSyncEvent>(true)) {
    start(Platform::Thread::Priority::Default);
    static_cast<void>(m_startEvent->Wait(Platform::c_waitForever));
    std::lock_guard<Platform::Mutex> lock(m_contextMutex);
    ESS_ASSERT(m_pIoService != 0);
}

NetThread::~NetThread() {
    {
        std::lock_guard<Platform::Mutex> lock(m_contextMutex);
        if (m_pIoService != nullptr) m_pIoService->stop();
    }
    Join();
}

void NetThread::run() {
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    boost::asio::post(context, [this, &context] {
        {
            std::lock_guard<Platform::Mutex> lock(m_contextMutex);
            m_pIoService = &context;
        }
        m_startEvent->Ready();
    });
    try {
        context.run();
    } catch (const std::exception& e) {
        ESS_HALT("Type=" + Platform::FormatTypeidName(typeid(e).name()) + " " + e.what());
    } catch (...) {
        ESS_HALT("Unknown exception");
    }
    work.reset();
    std::lock_guard<Platform::Mutex> lock(m_contextMutex);
    m_pIoService = nullptr;
    // The context's destructor (leaving this scope) destroys the handlers still queued.
}

const ObLogV2::Log& NetThread::Log() const {
    std::call_once(m_logOnce, [this] {
        m_log = std::make_unique<ObLogV2::Log>(ObLog::Root(), "NetThread", ObLogV2::CtorMode::Unique,
                                               ObLogV2::ChildrenDetach::Allow);
    });
    return *m_log;
}

boost::asio::io_context& NetThread::GetIoService() {
    std::lock_guard<Platform::Mutex> lock(m_contextMutex);
    ESS_ASSERT(m_pIoService != 0);
    return *m_pIoService;
}

void NetThread::Post(std::function<void()> fn) { boost::asio::post(GetIoService(), std::move(fn)); }

Utils::SafeRef<NetThread> NetThread::Instance() {
    InstanceSlot& instance = TheInstance();
    std::lock_guard<Platform::Mutex> lock(InstanceMutex());
    if (!instance.m_thread && !instance.m_created) {
        instance.m_thread.reset(new NetThread());
        instance.m_created = true;
    }
    if (!instance.m_thread) ESS_HALT("Get NetThread instance after destroy");
    return Utils::SafeRef<NetThread>(instance.m_thread.get());
}

void NetThread::Destroy(bool allowRecreate) {
    InstanceSlot& instance = TheInstance();
    std::lock_guard<Platform::Mutex> lock(InstanceMutex());
    instance.m_thread.reset();
    if (allowRecreate) instance.m_created = false;
}

bool NetThread::TryDestroy(bool allowRecreate) {
    InstanceSlot& instance = TheInstance();
    std::lock_guard<Platform::Mutex> lock(InstanceMutex());
    if (instance.m_thread && instance.m_thread->SafeRefCount() != 0) return false;
    instance.m_thread.reset();
    if (allowRecreate) instance.m_created = false;
    return true;
}

}  // namespace ObNet

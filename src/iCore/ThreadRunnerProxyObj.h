#pragma once

// Objects that live on a runner thread and are reached from outside through a proxy.
// CreateMsgProxyObj gives one object a thread of its own; ThreadRunnerHost keeps one thread
// on which any number of objects are made. Either way the caller gets the object's address
// for posting to it, and destroying the proxy ends the object on its own thread.
//
// Usage:
//     auto proxy = iCore::CreateMsgProxyObj<Worker>(iCore::RunnerDestructor::Stop, "Worker", config);
//     proxy->Object().PostLambda([w = &proxy->Object()] { w->Start(); });
//     proxy.reset();  // stops the thread; Worker, thread-owned, dies with it
//
//     iCore::ThreadRunnerHost host(iCore::RunnerDestructor::Stop, "Workers");
//     auto a = host.CreateObject<Worker>(config);  // Worker(MsgThread&, config) on the host's thread
//     a.reset();                                    // deleted there before reset returns
//     // every handler goes before the host

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "ESS/Assert.h"
#include "Utils/IBasicInterface.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace iCore {

// An object on a runner thread; destroying the proxy ends the object's life there.
template <class T>
class IMsgProxyObj : public Utils::IBasicInterface {
public:
    virtual T& Object() const = 0;
};

namespace details {

// One object on a thread of its own. T is thread-owned (MsgObjectOwned): the thread
// destroys it when the runner ends the thread.
template <class T>
class MsgProxyObjImpl : public IMsgProxyObj<T> {
public:
    template <class... Args>
    MsgProxyObjImpl(RunnerDestructor mode, const std::string& name, Args&... args) {
        m_runner = std::make_unique<ThreadRunnerFunc>(ThreadRunnerFuncProfile(mode, name),
                                                      [&](MsgThread& thread) { m_pObj = new T(thread, args...); });
    }

    ~MsgProxyObjImpl() override { m_runner.reset(); }

    T& Object() const override {
        ESS_ASSERT(m_pObj != 0);
        return *m_pObj;
    }

private:
    std::unique_ptr<ThreadRunnerFunc> m_runner;
    T* m_pObj = nullptr;  // set on the new thread before the runner's constructor returns
};

}  // namespace details

template <class T, class... Args>
std::unique_ptr<IMsgProxyObj<T>> CreateMsgProxyObj(RunnerDestructor mode, const std::string& name, Args&&... args) {
    return std::make_unique<details::MsgProxyObjImpl<T>>(mode, name, args...);
}

// One runner thread for many objects, each handed out behind its own proxy.
class ThreadRunnerHost {
public:
    ThreadRunnerHost(RunnerDestructor mode, const std::string& name)
        : m_runner(ThreadRunnerFuncProfile(mode, name), [this](MsgThread& thread) { m_pThread = &thread; }) {}

    // Makes T(thread, args...) on the host's thread and waits for it; an exception of T's
    // constructor reaches the caller.
    template <class T, class... Args>
    std::unique_ptr<IMsgProxyObj<T>> CreateObject(Args&&... args) {
        ESS_ASSERT(m_pThread != 0);
        std::unique_ptr<IMsgProxyObj<T>> res;
        MsgThreadFnBlocked(*m_pThread, [&] {
            std::unique_ptr<T> object(new T(*m_pThread, args...));
            res = std::make_unique<Handler<T>>(m_pThread, std::move(object));
        });
        ESS_ASSERT(res != 0);
        return res;
    }

private:
    // Deletes its object on the host's thread and waits for that.
    template <class T>
    class Handler : public IMsgProxyObj<T> {
    public:
        Handler(MsgThread* pThread, std::unique_ptr<T> p) : m_pThread(pThread), m_p(std::move(p)) {}

        ~Handler() override {
            try {
                MsgThreadFnBlocked(*m_pThread, [this] { m_p.reset(); });
            } catch (const std::exception&) {
                // The thread no longer runs the call; the object is deleted here below.
            }
            m_p.reset();
        }

        T& Object() const override {
            ESS_ASSERT(m_p != 0);
            return *m_p;
        }

    private:
        MsgThread* m_pThread;
        std::unique_ptr<T> m_p;
    };

    MsgThread* m_pThread = nullptr;  // before m_runner: set by its run function
    ThreadRunnerFunc m_runner;
};

}  // namespace iCore

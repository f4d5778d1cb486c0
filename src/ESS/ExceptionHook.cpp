#include "ESS/ExceptionHook.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <string>

#include "ESS/Assert.h"
#include "ESS/EssLock.h"

namespace ESS {

Platform::details::ILockable& EssLock() {
    static auto* lock = new Platform::details::BaseMutex<std::recursive_timed_mutex>();
    return *lock;
}

namespace {

using Guard = std::lock_guard<Platform::details::ILockable>;

// How deep the calling thread is inside HooksList::Abort; bounds a hook that keeps
// throwing ordinary exceptions for the assertion that Abort raises about it.
thread_local int t_abortDepth = 0;

class HooksList {
public:
    void Add(ExceptionHook* pHook) {
        auto p = Find(pHook);
        ESS_ASSERT(p == m_list.end());
        m_list.push_front(pHook);
    }

    void Remove(ExceptionHook* pHook) {
        auto p = Find(pHook);
        ESS_ASSERT(p != m_list.end());
        m_list.erase(p);
    }

    [[noreturn]] static void Abort(const std::exception* pE) {
        std::string text = "Exception in exception hook, aborted";
        if (pE != nullptr) {
            text += "\n";
            text += pE->what();
        }
        struct Depth {
            Depth() { ++t_abortDepth; }
            ~Depth() { --t_abortDepth; }
        } depth;
        // A second failure from the hooks while reporting the first skips them.
        DoAssert(ToWide(text), ESS_LOCATION, t_abortDepth == 1);
        AbortAfterAssert();
    }

    void CallAll(const BaseException* pE) {
        for (auto it = m_list.begin(); it != m_list.end();) {
            ExceptionHook* hook = *it++;  // a hook may unregister itself while called
            try {
                hook->Hook(pE);
            } catch (const BreakHookChain&) {
                return;
            } catch (const HookRethrow&) {
                throw;
            } catch (const std::exception& e) {
                Abort(&e);
            } catch (...) {
                Abort(nullptr);
            }
        }
    }

private:
    std::list<ExceptionHook*>::iterator Find(ExceptionHook* p) { return std::find(m_list.begin(), m_list.end(), p); }

    std::list<ExceptionHook*> m_list;
};

HooksList* pHooksList = nullptr;  // guarded by the ESS lock; never destroyed

}  // namespace

ExceptionHook::ExceptionHook() { RegisterHook(this); }
ExceptionHook::~ExceptionHook() { UnregisterHook(this); }

void RegisterHook(ExceptionHook* pHook) {
    Guard guard(EssLock());
    if (pHooksList == nullptr) pHooksList = new HooksList();
    ESS_ASSERT(pHook);
    pHooksList->Add(pHook);
}

void UnregisterHook(ExceptionHook* pHook) {
    Guard guard(EssLock());
    ESS_ASSERT(pHooksList);
    ESS_ASSERT(pHook);
    pHooksList->Remove(pHook);
}

void ProcessHook(const BaseException* pE) {
    Guard guard(EssLock());
    ESS_ASSERT(pE);
    if (pHooksList != nullptr) pHooksList->CallAll(pE);
}

}  // namespace ESS

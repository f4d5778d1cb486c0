#pragma once

#include <atomic>
#include <thread>

#include "ESS/Exceptions.h"

namespace ESS {

// Sees every raised exception and every failed assertion while it lives
// (registered by the constructor, unregistered by the destructor). Newest hook first.
class ExceptionHook {
public:
    ExceptionHook();
    virtual ~ExceptionHook();
    ExceptionHook(const ExceptionHook&) = delete;
    ExceptionHook& operator=(const ExceptionHook&) = delete;

    virtual void Hook(const BaseException* e) = 0;
};

void RegisterHook(ExceptionHook* pHook);
void UnregisterHook(ExceptionHook* pHook);

// Shows the exception to every hook, under the ESS lock.
void ProcessHook(const BaseException* pE);

// Counts the exceptions of type T (or derived) shown to it.
template <class T>
class ExceptionHookCounter : public ExceptionHook {
public:
    void Hook(const BaseException* e) override {
        if (dynamic_cast<const T*>(e) != nullptr) ++m_count;
    }
    int getCounter() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

// Turns every failed assertion of the thread that created it into a thrown T ("RETHROW " +
// the assertion's location), so that the asserting code gets control back. Assertions of
// other threads pass it and stay fatal: a rethrow there would surface in code that never
// expected it. T derives from ESS::HookRethrow.
template <class T>
class ExceptionHookRethrow : public ExceptionHook {
public:
    void Hook(const BaseException* e) override;
    int getCounter() const { return m_count.load(); }

private:
    const std::thread::id m_thread = std::this_thread::get_id();
    std::atomic<int> m_count{0};
};

}  // namespace ESS

#include "ESS/Raise.h"

template <class T>
void ESS::ExceptionHookRethrow<T>::Hook(const BaseException* e) {
    if (dynamic_cast<const Assertion*>(e) == nullptr) return;
    if (std::this_thread::get_id() != m_thread) return;
    ++m_count;
    Throw<T>(ESS_LOCATION, L"RETHROW " + ToWide(e->LocationText()));
}

/*
 * Keeps a locked list of thread ids and names behind one instance created on first use. A start-up
 * item asks for it early, and the thread that creates it is entered as "main". Register and
 * Unregister must be paired for an id, because a second entry or a missing one halts. Both move
 * the change counter, by which readers know that a name they looked up may be stale.
 */
#include "Utils/ThreadNames.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ESS/Assert.h"
#include "Utils/DelayInit.h"

namespace Utils {

namespace {

std::atomic<ThreadNames*> g_threadNames{nullptr};

// Before any other start-up item: everything after may start threads and name them.
const DelayInit::Functor g_createEarly([] { ThreadNames::GetGlobal(); }, "ThreadNames initialization if null", -20);

}  // namespace

ThreadNames::ThreadNames() : m_lock(std::make_unique<Platform::details::BaseMutex<std::recursive_timed_mutex>>()) {
    m_entries.emplace_back(Platform::GetCurrentThreadID(), "main");
}

ThreadNames* ThreadNames::GetGlobal() {
    // Start-up creates the registry before any other thread exists; the once-flag only
    // keeps a stray early caller from racing with it.
    static std::once_flag created;
    std::call_once(created, [] { g_threadNames.store(new ThreadNames()); });
    return g_threadNames.load();
}

ThreadNames& ThreadNames::Instance() {
    ThreadNames* p = GetGlobal();
    ESS_ASSERT(p != 0);
    return *p;
}

void ThreadNames::Register(Platform::ThreadId id, const std::string& name) {
    std::lock_guard<Platform::details::ILockable> guard(*m_lock);
    const bool exists = std::any_of(m_entries.begin(), m_entries.end(), [id](const auto& e) { return e.first == id; });
    // The system may give an ended thread's id to a new thread, so an entry left behind would halt
    // here.
    if (exists) ESS_HALT(L"Duplicate thread ID " + std::to_wstring(id));
    m_entries.emplace_back(id, name);
    // Raised after the list has changed and still under the lock, so a reader that sees the new
    // count and asks again gets the new list.
    m_changes.fetch_add(1, std::memory_order_release);
}

void ThreadNames::Unregister(Platform::ThreadId id) {
    std::lock_guard<Platform::details::ILockable> guard(*m_lock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const auto& e) { return e.first == id; });
    if (it == m_entries.end()) ESS_HALT(L"No thread ID " + std::to_wstring(id));
    m_entries.erase(it);
    m_changes.fetch_add(1, std::memory_order_release);
}

std::string ThreadNames::GetName(Platform::ThreadId id) const {
    std::lock_guard<Platform::details::ILockable> guard(*m_lock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const auto& e) { return e.first == id; });
    // An unknown id gives the same empty string as a thread registered with an empty name.
    return it == m_entries.end() ? std::string() : it->second;
}

}  // namespace Utils

#include "Utils/DeadlockDetector.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/ThreadNames.h"

namespace Utils::DeadlockDetector {

namespace {

using Block = std::pair<Platform::ThreadId, Platform::ThreadId>;

// Only two-thread cycles are recognised: longer chains of synchronous calls are not walked.
class Detector {
public:
    std::function<void()> RegisterBlock(Platform::ThreadId from, Platform::ThreadId to) {
        {
            std::lock_guard<Platform::details::ILockable> guard(m_lock);
            if (Contains({from, to})) Fail("duplicate", from, to);
            if (Contains({to, from})) Fail("Deadlock detected", from, to);
            m_blocks.emplace_back(from, to);
        }
        return [this, from, to] { Remove({from, to}); };
    }

private:
    bool Contains(const Block& block) const { return std::find(m_blocks.begin(), m_blocks.end(), block) != m_blocks.end(); }

    void Remove(const Block& block) {
        std::lock_guard<Platform::details::ILockable> guard(m_lock);
        const auto found = std::find(m_blocks.begin(), m_blocks.end(), block);
        const std::ptrdiff_t i = found == m_blocks.end() ? -1 : found - m_blocks.begin();
        ESS_ASSERT(i >= 0);
        m_blocks.erase(m_blocks.begin() + i);  // keeps the order of the other pairs
    }

    [[noreturn]] static void Fail(const char* text, Platform::ThreadId from, Platform::ThreadId to) {
        ESS_HALT(ESS::ToWide(FailureText(text, from, to)));
    }

    Platform::details::BaseMutex<std::timed_mutex> m_lock;
    std::vector<Block> m_blocks;
};

// Never destroyed: a synchronous call may still be removing its block while the process exits.
Detector& Instance() {
    static Detector* detector = new Detector();
    return *detector;
}

// Made during static initialisation, before any thread can make a synchronous call.
[[maybe_unused]] Detector& g_early = Instance();

std::string ThreadText(Platform::ThreadId id) {
    const std::string name = ThreadNames::Instance().GetName(id);
    const std::string number = Platform::ThreadIdToString(id);
    return name.empty() ? number : name + " (" + number + ")";
}

}  // namespace

std::function<void()> RegisterBlock(Platform::ThreadId from, Platform::ThreadId to) { return Instance().RegisterBlock(from, to); }

std::string FailureText(const std::string& text, Platform::ThreadId from, Platform::ThreadId to) {
    return text + "; " + ThreadText(from) + " -> " + ThreadText(to);
}

}  // namespace Utils::DeadlockDetector

/*
 * Checks callables that are wrapped by a host object and may outlive it. The single-threaded cases
 * call wrappers while the host lives, and two of them also after it is destroyed, which shows both
 * outcomes of a late call: a default value with DoMake<false>, an exception with DoMake<true>. The
 * stress case lets threads loop on one wrapper until it returns an empty optional, which is how
 * they learn that the host is gone. Its order is fixed: destroy the host, join the threads, then
 * compare the totals.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/FuncHost.h"
#include "Utils/LexicalCastV2.h"

namespace {

using Host = Utils::FuncHostT<Platform::Mutex>;

int Adder(int a, const std::string& text) { return a + LexicalCast<int>(text); }

class Basic {
public:
    static void Run() {
        TestBasic();
        TestVoid();
        TestLambda();
        TestThrowable();
    }

private:
    static void TestBasic() {
        auto host = std::make_unique<Host>();
        const std::function<int(int, const std::string&)> adder(Adder);
        const auto a = host->DoMake<false>(adder);
        {
            const int val = a(10, "3");
            TUT_ASSERT(val == 13);
        }
        {
            // The std::function<void()> discards the int that the bound call yields, so this
            // covers a callable with neither arguments nor result.
            const std::function<void()> bound = std::bind(std::function<int(int, const std::string&)>(Adder), 1, "0");
            (void)host->DoMake<false>(bound);
        }
        const auto b = host->DoMake<false>(adder);
        host.reset();
        // A real run of Adder would give 14, so 0 shows that the wrapper answered with a default
        // int.
        const int val = b(7, "7");
        TUT_ASSERT(val == 0);
    }

    static void TestVoid() {
        int count = 0;
        Host host;
        const auto counting = [&count] { ++count; };
        host.DoMake<false>(counting)();
        // The copy still refers to the same count, so the calls through both wrappers add up to 2.
        const std::function<void()> copy = counting;
        host.DoMake<false>(copy)();
        TUT_ASSERT(count == 2);
    }

    static void TestLambda() {
        Host host;
        const auto wrapped = host.DoMake<false>([](int a, int b) { return LexicalCast<std::string>(a + b); });
        TUT_ASSERT(wrapped(2, 15) == "17");
    }

    static void TestThrowable() {
        auto host = std::make_unique<Host>();
        const auto wrappedF = host->DoMake<true>(std::function<int(int, const std::string&)>(Adder));
        TUT_ASSERT(wrappedF(7, "8") == 15);

        struct X {
            std::string m_text;
        };
        const auto wrappedX = host->DoMake<true>([](int v) { return X{LexicalCast<std::string>(v)}; });
        host.reset();
        bool wasThrow = false;
        try {
            (void)wrappedX(15);
        } catch (const Utils::FuncHostDisconnected&) {
            wasThrow = true;
        }
        TUT_ASSERT(wasThrow);
    }
};

// A named thread that runs one function and is joined when destroyed.
class FnThread : public Platform::Thread {
public:
    FnThread(const std::string& name, std::function<void()> fn) : Platform::Thread(name), m_fn(std::move(fn)) {
        // Started in the body, when m_fn is already initialised, because the new thread may enter
        // run() at once.
        start(Priority::Default);
    }
    // Members are destroyed after this body, so joining here keeps m_fn alive until run() has
    // returned.
    ~FnThread() { Join(); }

private:
    void run() override { m_fn(); }

    std::function<void()> m_fn;
};

// Many threads call one callable while the host is destroyed under them: no call is lost or
// added. Not Windows: 64 threads. The wait for the counter is also bounded in time, so a
// small machine finishes as well; the check holds whatever the count reached.
template <class TMutex>
void MultiThreadTest() {
    // This is 0x100 below 2^32: after 256 calls the sum leaves the unsigned 32-bit range, so a
    // result cut to 32 bits anywhere would show.
    const std::int64_t c_startValue = 0xFFFFFF00;
    const int c_threadCount = 64;
    const std::uint32_t c_counterLimit = 0x40000;
    const auto c_maxWait = std::chrono::seconds(10);

    std::atomic<std::uint32_t> counter{0};
    std::int64_t control = c_startValue;

    auto host = std::make_unique<Utils::FuncHostT<TMutex>>();
    const std::function<std::optional<std::int64_t>(int)> w = host->template DoMake<false>([&control](int v) {
        // A plain addition with no lock of its own: the total is right only if calls through the
        // host do not overlap.
        control += v;
        return std::optional<std::int64_t>(control);
    });

    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < c_threadCount; ++i) {
        threads.push_back(std::make_unique<FnThread>("test", [w, pCounter = &counter] {
            while (w(1)) {
                pCounter->fetch_add(1);
                std::this_thread::yield();
            }
        }));
    }

    const auto deadline = std::chrono::steady_clock::now() + c_maxWait;
    for (;;) {
        auto lock = host->Lock();
        if (counter.load() > c_counterLimit || std::chrono::steady_clock::now() >= deadline) break;
        lock.unlock();
        std::this_thread::yield();
    }
    // Must come before the join: the thread loops end only on an empty result, which needs the
    // host gone.
    host.reset();
    threads.clear();

    control -= static_cast<std::int64_t>(counter.load());
    TUT_ASSERT(control == c_startValue);
}

}  // namespace

void UtilsTests::FuncHostTest() {
    Basic::Run();
    MultiThreadTest<Platform::Mutex>();
}

#include "Tests/iCoreTests/iCoreFiberTests.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/function.hpp>
#include <boost/variant/get.hpp>
#include <boost/variant/variant.hpp>

#include "ESS/Raise.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/FmtCout.h"
#include "Utils/FmtFormat.h"
#include "Utils/FuncRAII.h"
#include "Utils/IBasicInterface.h"
#include "iCore/Fiber.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadRegistry.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

// How long one scenario may run before it counts as hung (each needs well under a second).
constexpr int c_scenarioLimitMs = 30000;

boost::function<void(const std::wstring&)> TraceOutput;

// The running scenario's failure: scenarios never overlap.
iCoreTests::FirstFailure* g_pFailure = nullptr;

void PrintTraceLine(const std::wstring& text) { Utils::FmtCout::Instance().Write(text); }

void SetTraceOutput(bool print) {
    boost::function<void(const std::wstring&)> output;
    if (print) {
        output = PrintTraceLine;
    } else {
        output = [](const std::wstring&) {};
    }
    TraceOutput.swap(output);
}

template <class TFiber>
void Trace(const TFiber& fb) {
    TraceOutput(Utils::FmtFormat(L"fiber '{}' state {} suspend-count {}", fb.Name(),
                                 std::string(iCore::FiberStateName(fb.GetState())), fb.SuspendCount()));
}

// The scenarios stop their thread only when every check passed. A failure is kept for the
// checking thread instead, and the thread is stopped so that the scenario ends at once.
bool KeepFailure(iCore::MsgThread& thread, const std::function<void()>& fn) {
    try {
        fn();
        return false;
    } catch (...) {
        g_pFailure->KeepCurrent();
        thread.Stop();
        return true;
    }
}

// In a body: a failed check also ends the body (the fiber keeps it as its error). The abort
// that ends a body on purpose passes untouched.
template <class TFiber, class Fn>
void CheckedBody(TFiber& fb, Fn fn) {
    try {
        fn();
    } catch (const typename TFiber::FiberAbortException&) {
        throw;
    } catch (...) {
        g_pFailure->KeepCurrent();
        fb.getMsgThread().Stop();
        throw;
    }
}

// Whole milliseconds on the steady clock, truncated.
class Stopwatch {
public:
    std::int64_t MSec() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

class TestNormal {
public:
    struct EvNull {};
    struct EvInt {
        std::int32_t m_value;
    };
    struct EvBreak {};
    struct EvFinish {
        std::int32_t m_valueSum;
        std::int32_t m_nullCount;
    };
    using EventVariant = boost::variant<EvNull, EvInt, EvBreak, EvFinish>;
    using TFiber = iCore::Fiber<EventVariant>;

    TestNormal() : m_fiber(TFiber::Params{"Normal", Body, {}, {}}) {}
    ~TestNormal() { Trace(m_fiber); }

private:
    // Puts ten events to its sink, each after its own delay, all scheduled at once.
    class EventGenerator : public iCore::MsgObject {
    public:
        explicit EventGenerator(boost::function<void(const EventVariant&)> sink)
            : iCore::MsgObject(NotOwned), m_sink(std::move(sink)) {}

        void Start() {
            const std::pair<EventVariant, int> plan[] = {
                {EvNull{}, 5},    {EvNull{}, 10},  {EvNull{}, 15}, {EvNull{}, 25},  {EvNull{}, 35},
                {EvInt{200}, 10}, {EvInt{30}, 15}, {EvInt{7}, 20}, {EvBreak{}, 50}, {EvFinish{237, 5}, 60},
            };
            for (const auto& step : plan) {
                const EventVariant event = step.first;
                PostDelayed([this, event] { m_sink(event); }, step.second, false);
            }
        }

    private:
        boost::function<void(const EventVariant&)> m_sink;
    };

    static void Body(TFiber& fb) {
        CheckedBody(fb, [&fb] {
            EventGenerator generator([&fb](const EventVariant& event) { fb.Put(event); });
            generator.Start();
            std::int32_t nullCounter = 0;
            std::int32_t valSum = 0;
            for (;;) {
                const EventVariant event = fb.Get();
                if (boost::get<EvNull>(&event) != nullptr) {
                    ++nullCounter;
                } else if (const EvInt* pInt = boost::get<EvInt>(&event)) {
                    valSum += pInt->m_value;
                } else {
                    if (boost::get<EvBreak>(&event) == nullptr) TUT_ASSERT(false);
                    break;
                }
            }
            const EvFinish res = fb.GetAs<EvFinish>();
            TUT_ASSERT(res.m_nullCount == nullCounter);
            TUT_ASSERT(res.m_valueSum == valSum);
            iCore::CurrentMsgThread().Stop();
        });
    }

    TFiber m_fiber;
};

class TestAbortion : public iCore::MsgObject {
public:
    using TFiber = iCore::Fiber<int>;

    TestAbortion() : iCore::MsgObject(NotOwned) {
        m_fiber = std::make_unique<TFiber>(TFiber::Params{"Abortion", [this](TFiber& fb) { Body(fb); }, {}, {}});
        PostDelayed([this] { getMsgThread().Stop(); }, 50, false);
    }

    // Checks outside any message: a failure is kept, never thrown out of the destructor.
    ~TestAbortion() override {
        g_pFailure->Guard([this] { TUT_ASSERT(m_fiber->GetState() == TFiber::State::Running); });
        g_pFailure->Guard([this] { TUT_ASSERT(!m_cleanupCalled); });
        m_fiber.reset();
        g_pFailure->Guard([this] { TUT_ASSERT(m_cleanupCalled); });
    }

private:
    void Body(TFiber& fb) {
        CheckedBody(fb, [&] {
            Utils::FuncRAII cleanup([this] { m_cleanupCalled = true; });
            fb.Get();  // nothing is ever put: the body waits here until the fiber is destroyed
        });
    }

    bool m_cleanupCalled = false;
    std::unique_ptr<TFiber> m_fiber;
};

class TestWrongCast {
public:
    using TFiber = iCore::Fiber<boost::variant<int, std::string>>;

    TestWrongCast() : m_fiber(TFiber::Params{"WrongCast", Body, [this](TFiber& fb) { Completed(fb); }, {}}) {
        m_fiber.Put(42);
        m_fiber.Put(std::string("42"));
    }

private:
    static void Body(TFiber& fb) {
        CheckedBody(fb, [&fb] { TUT_ASSERT(fb.GetAs<int>() == 42); });
        // The string that follows ends the body with FiberBadCast: what this scenario is about.
        static_cast<void>(fb.GetAs<int>());
    }

    void Completed(TFiber& fb) {
        const bool failed = KeepFailure(fb.getMsgThread(), [&fb] {
            Trace(fb);
            TUT_ASSERT(fb.GetState() == TFiber::State::Aborted);
            TUT_ASSERT(fb.SuspendCount() == 1);
            TUT_ASSERT(fb.Error());
        });
        if (!failed) iCore::CurrentMsgThread().Stop();
    }

    TFiber m_fiber;
};

class TestYield : public iCore::MsgObject {
public:
    using TFiber = iCore::Fiber<int>;

    TestYield()
        : iCore::MsgObject(NotOwned), m_fiber(TFiber::Params{"Yield", [this](TFiber& fb) { Body(fb); }, {}, {}}) {}

private:
    static constexpr int c_delayMs = 100;
    static constexpr int c_event = 42;

    void Body(TFiber& fb) {
        CheckedBody(fb, [&] {
            bool fired = false;
            PostLambda([&fired] { fired = true; });
            // This body runs inside the message being processed: the closure waits its turn.
            TUT_ASSERT(!fired);
            fb.Yield(0);
            TUT_ASSERT(fired);
            const Stopwatch t;
            PostLambda([this] { m_fiber.Put(c_event); });
            // The put arrives during the yield: queued, without shortening it.
            fb.Yield(c_delayMs);
            // The condition's text is the check's message: keep it as written.
            // clang-format off
            TUT_ASSERT(t.MSec() > (c_delayMs*0.75));
            // clang-format on
            TUT_ASSERT(fb.Get() == c_event);
            iCore::CurrentMsgThread().Stop();
        });
    }

    TFiber m_fiber;
};

// Owns a scenario on its thread's destroy list.
template <class T>
class ScenarioHolder : public Utils::IVirtualDestroy {
public:
    T m_scenario;
};

// Builds scenario T on a message thread "Test" of its own and returns once T has stopped
// that thread and the thread has destroyed T.
template <class T>
void RunTest() {
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) {
        g_pFailure = &failure;
        Utils::FuncRAII forget([] { g_pFailure = nullptr; });
        // The join waits until the scenario stops the thread, whose destroy list then
        // deletes the scenario on it; a scenario that never stops it (a fiber never
        // resumed) fails once the limit has passed.
        iCoreTests::RunUntilThreadEnds(
            "Test",
            [](iCore::MsgThread& thread) {
                static_cast<void>(
                    KeepFailure(thread, [&thread] { thread.AddObjectToDestroyList(new ScenarioHolder<T>()); }));
            },
            failure, c_scenarioLimitMs);
    });
}

}  // namespace

namespace iCoreTests {

void FiberTests(bool print) {
    SetTraceOutput(print);
    RunTest<TestNormal>();
    RunTest<TestAbortion>();
    RunTest<TestWrongCast>();
    RunTest<TestYield>();
}

}  // namespace iCoreTests

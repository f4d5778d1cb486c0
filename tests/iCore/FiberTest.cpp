/*
 * Runs fibers through their whole life: a body starts inside the constructor, runs until it first
 * waits, and is resumed by messages that puts post to the owning thread. A test builds the fiber
 * in one OnThread block and usually checks the effect in a later one, because queued resumes
 * cannot run while a block occupies the thread. Latches serve where the end of the body has to be
 * awaited from the test's own thread. Fiber pointers are declared outside the blocks but reset
 * inside one, so that the destructor runs on the thread the fiber is bound to.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/variant/variant.hpp>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/FuncRAII.h"
#include "iCore/Fiber.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using IntFiber = iCore::Fiber<int>;
using VarFiber = iCore::Fiber<boost::variant<int, std::string>>;
using State = iCore::FiberState;
using Clock = std::chrono::steady_clock;

// Fibers live on the fixture's thread: every one is created, fed and destroyed there.
class FiberTest : public ::testing::Test {
protected:
    // The callers' lambdas capture test locals by reference, and the tests read them right after
    // the call. A failed ASSERT_TRUE returns from this helper alone; the calling test goes on with
    // its next statement.
    void OnThread(const std::function<void()>& fn) { ASSERT_TRUE(iCoreTest::RunOnThread(m_thread, fn)); }

    // With false as the last argument, message objects have to be created in this thread's own
    // context; the checked-thread death test in the message object tests shows the assertion that
    // fails otherwise.
    iCore::MsgThread m_thread{"FiberTest", iCoreTest::c_normal, true, false};
};

TEST_F(FiberTest, ABodyThatNeverSuspendsEndsInsideTheConstructorAndCompletesFromTheNextMessage) {
    std::unique_ptr<IntFiber> fiber;
    Testing::Latch completed;
    int valuesSeen = 0;
    OnThread([&] {
        IntFiber::Params params;
        params.m_name = "Quick";
        params.m_fn = [](IntFiber&) {};
        params.m_onCompleted = [&](IntFiber& fb) {
            // Holds because the callback comes from a later message, after the assignment. Called
            // from inside the constructor, it would compare against a pointer that is still null.
            EXPECT_EQ(&fb, fiber.get());
            completed.Open();
        };
        params.m_onValue = [&](const int&, bool) { ++valuesSeen; };
        fiber = std::make_unique<IntFiber>(params);
        EXPECT_EQ(fiber->GetState(), State::Completed);
        EXPECT_EQ(fiber->SuspendCount(), 0u);
        EXPECT_FALSE(fiber->Error());
        EXPECT_EQ(fiber->Name(), "Quick");
        EXPECT_TRUE(fiber->IsMsgThread(&m_thread));  // bound to the thread that made it
        // The completion needs the thread that this block still occupies, so the latch cannot have
        // opened yet.
        EXPECT_FALSE(completed.IsOpen());
        fiber->Put(5);  // after the end: ignored, not even observed
    });
    // The completion has to run before the reset in the next block, since its callback compares
    // the fiber with the pointer held here.
    ASSERT_TRUE(completed.Wait());
    OnThread([&] { fiber.reset(); });
    EXPECT_EQ(valuesSeen, 0);
}

TEST_F(FiberTest, ValuesArriveInOrderAndAGetWithNothingQueuedWaitsForTheNextPut) {
    std::unique_ptr<IntFiber> fiber;
    std::vector<int> taken;
    std::vector<std::string> observed;
    OnThread([&] {
        IntFiber::Params params;
        params.m_fn = [&](IntFiber& fb) {
            // A negative value ends the loop without being recorded, so putting 1, 2, 3 and -1
            // leaves {1, 2, 3}.
            for (int v = fb.Get(); v >= 0; v = fb.Get()) taken.push_back(v);
        };
        // Each value is reported twice: with false when it is put and with true when the body
        // takes it.
        params.m_onValue = [&](const int& v, bool isTaken) {
            observed.push_back((isTaken ? "take " : "put ") + std::to_string(v));
        };
        fiber = std::make_unique<IntFiber>(params);
        // The body has already reached its first Get inside the constructor and found nothing
        // queued, which is the one suspension counted.
        EXPECT_EQ(fiber->SuspendCount(), 1u);
        // Two values, two resume messages: the first resume takes both, the second finds the
        // body waiting on an empty queue and leaves it suspended.
        fiber->Put(1);
        fiber->Put(2);
        // Put queues the value and returns; the body has no chance to take it before this block
        // gives the thread back.
        EXPECT_TRUE(taken.empty());
    });
    OnThread([&] {
        EXPECT_EQ(taken, (std::vector<int>{1, 2}));
        // One suspension came from the constructor and one from the Get after 1 and 2 were taken.
        // The second resume message adds none, because the body was not switched to for it.
        EXPECT_EQ(fiber->SuspendCount(), 2u);
        EXPECT_EQ(fiber->GetState(), State::Running);
        fiber->Put(3);
    });
    OnThread([&] {
        EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(fiber->SuspendCount(), 3u);
        fiber->Put(-1);
    });
    OnThread([&] {
        EXPECT_EQ(fiber->GetState(), State::Completed);
        fiber->Put(4);  // after the end: ignored
        fiber.reset();
    });
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    // Both puts of the first block come before both takes, as the body resumes only after the
    // block. The -1 is seen as taken although the loop drops it, and the 4 put after the end does
    // not appear.
    EXPECT_EQ(observed,
              (std::vector<std::string>{"put 1", "put 2", "take 1", "take 2", "put 3", "take 3", "put -1", "take -1"}));
}

TEST_F(FiberTest, ABodySuspendedDirectlyGoesOnAtTheNextPut) {
    std::unique_ptr<IntFiber> fiber;
    int value = 0;
    std::uint64_t suspendsInGet = 0;
    OnThread([&] {
        IntFiber::Params params;
        params.m_fn = [&](IntFiber& fb) {
            // Reached inside the constructor, so the body is suspended without having asked for a
            // value when the 5 is put.
            fb.FiberSuspend();
            // Read after the resume, so the difference covers Get alone: 0 means that the 5 which
            // woke the body was still queued for Get to take at once.
            const std::uint64_t before = fb.SuspendCount();
            value = fb.Get();
            suspendsInGet = fb.SuspendCount() - before;
        };
        fiber = std::make_unique<IntFiber>(params);
        fiber->Put(5);
    });
    OnThread([&] {
        EXPECT_EQ(fiber->GetState(), State::Completed);
        fiber.reset();
    });
    EXPECT_EQ(value, 5);
    EXPECT_EQ(suspendsInGet, 0u);
}

// The destructor ends a waiting body: its locals are destroyed before the destructor
// returns, also when the body catches the abort once and tries to wait again.
TEST_F(FiberTest, DestroyingAWaitingFiberUnwindsItsBodyAndSkipsTheCompletion) {
    struct Case {
        const char* name;
        bool catchAbortOnce;
    };
    for (const Case& c : {Case{"plain wait", false}, Case{"body catches the abort and waits again", true}}) {
        SCOPED_TRACE(c.name);
        bool cleanedUp = false;
        bool completed = false;
        bool wentOn = false;
        OnThread([&] {
            IntFiber::Params params;
            params.m_fn = [&](IntFiber& fb) {
                // Its function runs when the body's stack is unwound, which makes cleanedUp the
                // evidence that the body's locals were destroyed.
                Utils::FuncRAII guard([&] { cleanedUp = true; });
                try {
                    fb.Get();
                } catch (const IntFiber::FiberAbortException& e) {
                    // The plain case passes the abort on, so it leaves the body at the first
                    // attempt.
                    if (!c.catchAbortOnce) throw;
                    EXPECT_EQ(e.Text(), L"Fiber abort");
                    // The location names the function that raised the abort, which is the
                    // suspension underneath Get and not Get itself.
                    EXPECT_NE(std::string(e.Location().Function()).find("FiberSuspend"), std::string::npos);
                    // The fiber is being destroyed, so this wait raises the abort again. An
                    // exception thrown inside a handler is not caught by the same try, so it
                    // leaves the body and wentOn stays false.
                    fb.Get();
                }
                wentOn = true;
            };
            params.m_onCompleted = [&](IntFiber&) { completed = true; };
            auto fiber = std::make_unique<IntFiber>(params);
            EXPECT_EQ(fiber->GetState(), State::Running);
            EXPECT_FALSE(cleanedUp);
            fiber.reset();
            EXPECT_TRUE(cleanedUp);
        });
        OnThread([] {});  // a completion message, had one been posted, would have run by now
        EXPECT_FALSE(completed);
        EXPECT_FALSE(wentOn);
    }
}

TEST_F(FiberTest, AWrongAlternativeEndsTheBodyWithTheBadCastAsItsError) {
    std::unique_ptr<VarFiber> fiber;
    Testing::Latch completed;
    bool wentOn = false;
    OnThread([&] {
        VarFiber::Params params;
        params.m_fn = [&](VarFiber& fb) {
            EXPECT_EQ(fb.GetAs<int>(), 42);
            // The next value is a string. Its text \"42\" is not converted; the stored type alone
            // decides, and the cast fails.
            fb.GetAs<int>();
            wentOn = true;
        };
        params.m_onCompleted = [&](VarFiber&) { completed.Open(); };
        fiber = std::make_unique<VarFiber>(params);
        fiber->Put(42);
        fiber->Put(std::string("42"));
    });
    // An aborted body also gets its completion callback, unlike one that is ended by the fiber's
    // destructor.
    ASSERT_TRUE(completed.Wait());
    OnThread([&] {
        EXPECT_FALSE(wentOn);
        EXPECT_EQ(fiber->GetState(), State::Aborted);
        // The single suspension is the first GetAs inside the constructor. Both values were queued
        // before the resume, so the second GetAs failed without waiting.
        EXPECT_EQ(fiber->SuspendCount(), 1u);
        // Guards the rethrow below: std::rethrow_exception must not be given a null pointer.
        ASSERT_TRUE(fiber->Error());
        try {
            std::rethrow_exception(fiber->Error());
        } catch (const VarFiber::FiberBadCast& e) {
            // The text gives the stored type first and the requested type second.
            EXPECT_EQ(e.Text(), L"Can't cast fiber result from 'std::string' to 'int'");
            EXPECT_NE(std::string(e.Location().Function()).find("GetAs"), std::string::npos);
        } catch (...) {
            ADD_FAILURE() << "not a FiberBadCast";
        }
        fiber.reset();
    });
}

// Whatever the body throws stays on the fiber's side and comes out through Error().
TEST_F(FiberTest, AnyExceptionLeavingTheBodyIsKeptAsTheError) {
    // Has no base class, so it shows that the kept error need not derive from std::exception.
    struct Plain {
        int m_code;
    };
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::function<bool()> rethrownIsExpected;  // called inside a catch of the kept error
    };
    const Case cases[] = {
        {"int", [] { throw 7; },
         [] {
             try {
                 // Rethrows the exception being handled at the moment of the call. With none
                 // active this would end in std::terminate, hence the need to call it from a
                 // handler.
                 throw;
             } catch (int v) {
                 return v == 7;
             } catch (...) {
                 return false;
             }
         }},
        {"plain struct", [] { throw Plain{3}; },
         [] {
             try {
                 throw;
             } catch (const Plain& p) {
                 return p.m_code == 3;
             } catch (...) {
                 return false;
             }
         }},
        {"std::runtime_error", [] { throw std::runtime_error("boom"); },
         [] {
             try {
                 throw;
             } catch (const std::runtime_error& e) {
                 return std::string(e.what()) == "boom";
             } catch (...) {
                 return false;
             }
         }},
        {"ESS::Exception", [] { ESS_THROW(ESS::Exception, L"bad"); },
         [] {
             try {
                 throw;
             } catch (const ESS::Exception& e) {
                 return e.Text() == L"bad";
             } catch (...) {
                 return false;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IntFiber> fiber;
        Testing::Latch completed;
        OnThread([&] {
            IntFiber::Params params;
            params.m_fn = [&](IntFiber& fb) {
                // Waits first, so that the exception is raised in a resumed body and not while the
                // constructor is still running.
                fb.Get();
                c.raise();
            };
            params.m_onCompleted = [&](IntFiber&) { completed.Open(); };
            fiber = std::make_unique<IntFiber>(params);
            fiber->Put(1);
        });
        ASSERT_TRUE(completed.Wait());
        OnThread([&] {
            EXPECT_EQ(fiber->GetState(), State::Aborted);
            ASSERT_TRUE(fiber->Error());
            try {
                // Makes the kept error the active exception again, which the check called in the
                // handler depends on.
                std::rethrow_exception(fiber->Error());
            } catch (...) {
                EXPECT_TRUE(c.rethrownIsExpected());
            }
            fiber.reset();
        });
    }
}

// A yield lets what is queued run first and, with a delay, lets that much time pass; a value
// put meanwhile neither ends the yield early nor is lost.
TEST_F(FiberTest, AYieldRunsQueuedMessagesFirstAndKeepsValuesPutMeanwhile) {
    for (int delayMs : {0, 100}) {
        SCOPED_TRACE(delayMs);
        std::unique_ptr<IntFiber> fiber;
        Testing::Latch completed;
        bool earlierRanFirst = false;
        Clock::duration yielded{};
        std::uint64_t suspendsAfterYield = 0;
        int value = 0;
        OnThread([&] {
            IntFiber::Params params;
            params.m_fn = [&](IntFiber& fb) {
                // A local of the body that a posted message writes to. The body's stack stays
                // alive while it is suspended in Yield, so the reference remains valid.
                bool earlier = false;
                fb.PostLambda([&] { earlier = true; });
                // Queued behind the first lambda, so the value arrives while the body is still
                // inside Yield.
                fb.PostLambda([&fb] { fb.Put(7); });
                const auto start = Clock::now();
                fb.Yield(delayMs);
                yielded = Clock::now() - start;
                earlierRanFirst = earlier;
                // Counted from after the yield: a difference of 0 shows that the 7 was kept and
                // that Get did not have to wait for it.
                const std::uint64_t suspends = fb.SuspendCount();
                value = fb.Get();
                suspendsAfterYield = fb.SuspendCount() - suspends;
            };
            params.m_onCompleted = [&](IntFiber&) { completed.Open(); };
            fiber = std::make_unique<IntFiber>(params);
            // The one suspension is the Yield; neither posted lambda can have run while this block
            // holds the thread.
            EXPECT_EQ(fiber->SuspendCount(), 1u);
        });
        // A following block is not enough here: with a delay of 100 it would run before the yield
        // is over.
        ASSERT_TRUE(completed.Wait());
        OnThread([&] {
            EXPECT_EQ(fiber->GetState(), State::Completed);
            fiber.reset();
        });
        EXPECT_TRUE(earlierRanFirst);
        EXPECT_EQ(value, 7);
        // For a delay of 100 the bound is 99; for 0 it is -1, which any measured time meets.
        EXPECT_EQ(suspendsAfterYield, 0u);
        // The timer thread counts whole milliseconds: allow it one tick early.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(yielded).count(), delayMs - 1);
    }
}

TEST_F(FiberTest, StatesFollowTheBodysLife) {
    // Filled in this order: by the body in the constructor, after the constructor, by the resumed
    // body, in the second block, and after the throw. Waiting has no state of its own, so the
    // first four entries are all Running.
    std::vector<State> seen;
    std::unique_ptr<IntFiber> fiber;
    OnThread([&] {
        IntFiber::Params params;
        params.m_fn = [&](IntFiber& fb) {
            seen.push_back(fb.GetState());
            fb.Get();
            seen.push_back(fb.GetState());
            // The 1 put in the second block selects the throw; another value would let the body
            // complete.
            if (fb.Get() == 1) throw std::runtime_error("fail");
        };
        fiber = std::make_unique<IntFiber>(params);
        seen.push_back(fiber->GetState());  // suspended
        fiber->Put(0);
    });
    OnThread([&] {
        seen.push_back(fiber->GetState());  // suspended again
        fiber->Put(1);
    });
    OnThread([&] {
        seen.push_back(fiber->GetState());
        fiber.reset();
    });
    EXPECT_EQ(seen,
              (std::vector<State>{State::Running, State::Running, State::Running, State::Running, State::Aborted}));
    EXPECT_STREQ(iCore::FiberStateName(State::Running), "Running");
    EXPECT_STREQ(iCore::FiberStateName(State::Completed), "Completed");
    EXPECT_STREQ(iCore::FiberStateName(State::Aborted), "Aborted");
}

TEST_F(FiberTest, MisusesFailTheirAssertions) {
    OnThread([&] {
        Testing::AssertionCatcher catcher;  // catches on its own thread only
        // Catch returns the text of the failed assertion's expression. These params leave m_fn
        // empty, which the constructor checks.
        EXPECT_EQ(catcher.Catch([&] { IntFiber fiber(m_thread, IntFiber::Params{}); }), L"m_params.m_fn");

        IntFiber::Params params;
        params.m_fn = [](IntFiber& fb) { fb.Get(); };
        // Lives on the block's stack with its body waiting in Get, so leaving the block destroys
        // it on its own thread.
        IntFiber fiber(m_thread, params);
        // Suspending is the body's own move; from outside there is nobody to switch back to.
        EXPECT_EQ(catcher.Catch([&] { fiber.FiberSuspend(); }), L"m_fiberReturn");
        // The refused call did not disturb the body, which still waits in its Get.
        EXPECT_EQ(fiber.GetState(), State::Running);
    });
}

}  // namespace

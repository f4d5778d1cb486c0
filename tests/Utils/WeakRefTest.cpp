/*
 * Checks the life cycle of weak references: a host creates them, they turn empty when it is
 * destroyed, and reading one then is an assertion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Support/AssertionCatcher.h"
#include "Utils/WeakRef.h"

namespace {

TEST(WeakRef, ValuesOfDeadOrMissingBodiesAreRefused) {
    Testing::AssertionCatcher catcher;
    Utils::WeakRef<int> none;
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(catcher.Catch([&] { none.Value(); }), L"m_body != 0");

    auto host = std::make_unique<Utils::WeakRefHost>();
    Utils::WeakRef<int> ref = host->Create(7);
    host.reset();
    EXPECT_TRUE(ref.Empty());
    // The failed condition differs from the one above: this reference had a body whose host is
    // gone, while the first never had one.
    EXPECT_EQ(catcher.Catch([&] { ref.Value(); }), L"Valid()");
}

TEST(WeakRef, HandlesOutlivingTheirHostMayBeReleasedAnywhere) {
    auto host = std::make_unique<Utils::WeakRefHost>();
    Utils::WeakRef<std::string> ref = host->Create<std::string>("x");
    host.reset();
    // The handle moves into the new thread's function and is destroyed there.
    std::thread([moved = std::move(ref)] {}).join();
}

TEST(WeakRef, TheHostBelongsToItsThread) {
    Utils::WeakRefHost host;
    std::optional<std::wstring> failure;
    std::thread([&] {
        Testing::AssertionCatcher catcher;
        failure = catcher.Catch([&] { host.Create(1); });
    }).join();
    EXPECT_EQ(failure, L"Current()");
    EXPECT_TRUE(host.Empty());
}

}  // namespace

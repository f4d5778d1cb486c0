/*
 * Exercises the process-wide registry that maps thread ids to names: lookup, registration, removal
 * and the two refusals. An unknown id reads as an empty name, but removing one is an assertion.
 */
#include <gtest/gtest.h>

#include "Platform/ThreadId.h"
#include "Support/AssertionCatcher.h"
#include "Utils/ThreadNames.h"

namespace {

// Ids far above any real thread id, so they never collide with live threads.
constexpr Platform::ThreadId c_idA = 0xFFFF0001;
constexpr Platform::ThreadId c_idB = 0xFFFF0002;

TEST(ThreadNames, TheStartUpThreadIsMain) {
    EXPECT_EQ(Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID()), "main");
    EXPECT_EQ(Utils::ThreadNames::GetGlobal(), &Utils::ThreadNames::Instance());
}

TEST(ThreadNames, RegisterUnregisterAndRegisterAgain) {
    auto& names = Utils::ThreadNames::Instance();
    EXPECT_EQ(names.GetName(c_idA), "");
    names.Register(c_idA, "first");
    EXPECT_EQ(names.GetName(c_idA), "first");
    names.Unregister(c_idA);
    EXPECT_EQ(names.GetName(c_idA), "");
    names.Register(c_idA, "second");
    EXPECT_EQ(names.GetName(c_idA), "second");
    names.Unregister(c_idA);
}

TEST(ThreadNames, DuplicatesAndUnknownIdsAreFatal) {
    Testing::AssertionCatcher catcher;
    auto& names = Utils::ThreadNames::Instance();
    names.Register(c_idA, "a");
    EXPECT_EQ(catcher.Catch([&] { names.Register(c_idA, "again"); }), L"Duplicate thread ID " + std::to_wstring(c_idA));
    // The refused second registration must leave the first name in place.
    EXPECT_EQ(names.GetName(c_idA), "a");
    EXPECT_EQ(catcher.Catch([&] { names.Unregister(c_idB); }), L"No thread ID " + std::to_wstring(c_idB));
    // The registry outlives the test, so the id is released here; another test expects c_idA to
    // have no name at its start.
    names.Unregister(c_idA);
}

}  // namespace

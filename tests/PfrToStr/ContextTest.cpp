// The text context's own rule: a scope cannot be closed before one is opened.

#include <gtest/gtest.h>

#include "PfrToStr/Details/Context.h"
#include "Support/AssertionCatcher.h"

namespace {

TEST(PfrToStrContext, ClosingWithoutAnOpenScopeIsAnAssertion) {
    const PfrToStr::Options opt;
    PfrToStr::details::Context ctx(opt);
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { ctx.ScopeEnd(L"}", true); }), L"m_currLevel > 0");
    ctx.ScopeStart(L"{");
    EXPECT_EQ(catcher.Catch([&] { ctx.ScopeEnd(L"}", true); }), std::nullopt);
    EXPECT_EQ(ctx.Text(), L"{  }");
    EXPECT_EQ(ctx.Level(), 0u);
}

}  // namespace

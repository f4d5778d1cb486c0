#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "PfrToStr/Options.h"

namespace PfrToStr::details {

// The text under construction and the number of scopes open in it. Only ScopeStart,
// ScopeEnd and AddValue write, so the layout rules live in one place.
class Context {
public:
    explicit Context(const Options& opt) : m_opt(opt) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void ScopeStart(const std::wstring& opening);
    // Closes the innermost scope; a close without an open scope is a fatal assertion.
    void ScopeEnd(const std::wstring& closing, bool isLast);
    void AddValue(const std::wstring& text, bool isLast);

    std::size_t Level() const { return m_currLevel; }
    const std::wstring& Text() const { return m_text; }
    std::wstring TakeText() { return std::move(m_text); }

private:
    bool MultiLine() const { return m_opt.m_layout == Options::Layout::MultiLine; }
    void AppendIndent();

    const Options& m_opt;
    std::wstring m_text;
    std::size_t m_currLevel = 0;
};

}  // namespace PfrToStr::details

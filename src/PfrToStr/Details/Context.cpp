/*
 * Builds nested text on one line or as indented lines; each opening deepens the level by which
 * later entries indent, and each closing undoes one.
 */
#include "PfrToStr/Details/Context.h"

#include "ESS/Assert.h"

namespace PfrToStr::details {

namespace {

constexpr std::size_t c_indentWidth = 4;

}  // namespace

void Context::AppendIndent() {
    if (MultiLine()) m_text.append(m_currLevel * c_indentWidth, L' ');
}

void Context::ScopeStart(const std::wstring& opening) {
    AppendIndent();
    m_text += opening;
    m_text += MultiLine() ? L'\n' : L' ';
    ++m_currLevel;
}

void Context::ScopeEnd(const std::wstring& closing, bool isLast) {
    ESS_ASSERT(m_currLevel > 0);
    // Lowered before the indent is written, so in multi-line layout the closing lines up with its
    // opening: from level 2 it drops to 1 and indents 4 spaces.
    --m_currLevel;
    if (!MultiLine()) m_text += L' ';
    AppendIndent();
    m_text += closing;
    if (!isLast) m_text += L", ";
    if (MultiLine()) m_text += L'\n';
}

void Context::AddValue(const std::wstring& text, bool isLast) {
    AppendIndent();
    m_text += text;
    if (!isLast) m_text += L", ";
    if (MultiLine()) m_text += L'\n';
}

}  // namespace PfrToStr::details

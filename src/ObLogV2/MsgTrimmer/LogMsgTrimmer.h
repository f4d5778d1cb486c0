#pragma once

#include <cstddef>
#include <string>

namespace ObLogV2 {

// How much of a long text to keep, in UTF-16 code units (as the texts count on Windows).
struct TrimmLogMsgParam {
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
};

// Keeps the first m_head and the last m_tail units and puts "\n<-Cut N symbols->\n" in
// between, but only when that makes the text shorter. A surrogate pair is never split:
// one straddling the head's end stays in the head, one straddling the tail's start is cut.
void TrimmLogMsg(std::wstring& text, const TrimmLogMsgParam& param);
// The same into dst (which may be src itself).
void TrimmLogMsg(const std::wstring& src, std::wstring& dst, const TrimmLogMsgParam& param);

}  // namespace ObLogV2

#pragma once

#include <string>

#include "ESS/Assert.h"
#include "ESS/CppLocation.h"
#include "ObLogV2/ObLogNodeV2.h"

namespace ObLogV2 {

// Messages with their source location in front, optionally only the first time a
// location is reached in the life of the process.
class Tracer {
public:
    // Always true without once; with once, true only the first time the root sees the location.
    static bool ShouldTrace(const ESS::CppLocation& location, bool once, const Log& log);
    // @"<file>:<line> in <function>" with every "..\" and "../" removed.
    static std::string LocationText(const ESS::CppLocation& location);
    // LocationText and one blank.
    static std::string LocationPrefix(const ESS::CppLocation& location);

    // Like Log::Add with the location prefix. The tag is tested before the occurrence is
    // used up, so a once-only trace under a disabled tag waits for the tag.
    template <class Char, class... Args>
    static void Trace(const ESS::CppLocation& location, bool once, const Log& log, const Tag& tag, const Char* pMsg,
                      Args&&... args) {
        if (pMsg == nullptr) [[unlikely]]
            ESS_HALT("pMsg != 0");
        if (!log.Active(tag.Level())) return;
        if (!ShouldTrace(location, once, log)) return;
        std::wstring text;
        if (!Details::BuildText(text, pMsg, args...)) {
            log.ReportFormatFailure(pMsg, sizeof...(Args));
            return;
        }
        WritePrefixed(location, log, tag, text);
    }

    // A stream with the location prefix. The occurrence is asked for first: a once-only
    // location is used up even when the tag turns out to be disabled.
    static Stream MakeStream(const ESS::CppLocation& location, bool once, const Log& log, const Tag& tag);
    // The same under "LogTraceOnce" when once, else "LogTrace".
    static Stream MakeStream(const ESS::CppLocation& location, bool once, const Log& log);

private:
    static void WritePrefixed(const ESS::CppLocation& location, const Log& log, const Tag& tag,
                              const std::wstring& text);
};

}  // namespace ObLogV2

/*
 * Puts the source location in front of trace messages. Formatted text reaches WritePrefixed after
 * the header's Trace has passed the tag and once checks, while MakeStream runs its own checks.
 * What has been seen is kept by the log's root, not here.
 */
#include "ObLogV2/ObLogTraceV2.h"

#include "ObLogV2/ObLogRootV2.h"

namespace ObLogV2 {

namespace {

void EraseAll(std::string& text, const std::string& what) {
    // The search resumes at pos because the erase moves the rest down to it: "../../a.cpp" becomes
    // "../a.cpp", then "a.cpp".
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
        text.erase(pos, what.size());
    }
}

}  // namespace

bool Tracer::ShouldTrace(const ESS::CppLocation& location, bool once, const Log& log) {
    // Without once the root is not asked, so a repeating trace uses up no occurrence.
    if (!once) return true;
    return log.Root().CheckTraceOnce(location, log);
}

std::string Tracer::LocationText(const ESS::CppLocation& location) {
    std::string text = location.ToString();
    EraseAll(text, "..\\");
    EraseAll(text, "../");
    return "@\"" + text + "\"";
}

std::string Tracer::LocationPrefix(const ESS::CppLocation& location) { return LocationText(location) + " "; }

void Tracer::WritePrefixed(const ESS::CppLocation& location, const Log& log, const Tag& tag,
                           const std::wstring& text) {
    // Written as a message without arguments: braces in the text stay as they are.
    if (!log.Active(tag.Level())) return;
    log.Write(tag, ESS::ToWide(LocationPrefix(location)) + text, 0);
}

Stream Tracer::MakeStream(const ESS::CppLocation& location, bool once, const Log& log, const Tag& tag) {
    if (!ShouldTrace(location, once, log)) return Stream();
    Stream stream = log.MakeStream(tag);
    if (stream.Enabled()) stream << LocationPrefix(location);
    return stream;
}

Stream Tracer::MakeStream(const ESS::CppLocation& location, bool once, const Log& log) {
    // The two tags have different levels, 4 and 8, so a node's mask can pass one and block the
    // other.
    return MakeStream(location, once, log, once ? TagLogTraceOnce() : TagLogTrace());
}

}  // namespace ObLogV2

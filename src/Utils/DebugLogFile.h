#pragma once

#include <functional>
#include <string>

namespace Utils {

// The early debug log: single lines written before (and apart from) logging. Until
// logging redirects it, lines go to "debug_log_<executable stem>.txt" in the temporary
// folder: UTF-8 with a byte-order mark, appended to, flushed after each line, a private
// file (never through a link, mode 0600, refused when it is not our own regular file).
// The file is tried once per process; when it cannot be made, lines are dropped silently.
class DebugLogFile {
public:
    // One line; with timeStamp, "2024-03-05 14:07:09.123 03/05/2024: " goes first (the
    // redirect always receives the bare text).
    static void Write(const std::wstring& text, bool timeStamp);
    // UTF-8 text.
    static void Write(const std::string& text, bool timeStamp);
    // From now on every line goes to fn, called without the log's lock: fn may write to
    // this log again (bounding its own recursion, as the log tree does) and may run on
    // several threads at once. An empty function is a fatal assertion.
    static void SetRedirect(const std::function<void(const std::wstring&)>& fn);
};

}  // namespace Utils

#pragma once

#include <string>

namespace Platform {

// Where the core reports what goes wrong before (or apart from) logging: a failed close,
// a refused thread priority. The core knows no log of its own; the early debug log
// (Utils::DebugLogFile) installs itself here when it starts, and a program without it
// drops these lines.
//
// Usage:
//     Platform::ReportEarly(L"NamedEvent CloseHandle() failed: " + reason);
using EarlyReportSink = void (*)(const std::wstring& line);

// Replaces the sink (nullptr: drop lines); safe from static initialisers and any thread.
void SetEarlyReportSink(EarlyReportSink sink);

// One line, without a time stamp, to the sink installed.
void ReportEarly(const std::wstring& line);
// UTF-8 text.
void ReportEarly(const std::string& line);

}  // namespace Platform

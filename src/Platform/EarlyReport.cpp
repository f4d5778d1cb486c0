#include "Platform/EarlyReport.h"

#include <atomic>

#include "Utils/StringUtils.h"

namespace Platform {

namespace {

// Constant-initialised: a sink installed from any static initialiser is never overwritten
// by this one's own initialisation.
std::atomic<EarlyReportSink> g_sink{nullptr};

}  // namespace

void SetEarlyReportSink(EarlyReportSink sink) { g_sink.store(sink); }

void ReportEarly(const std::wstring& line) {
    if (const EarlyReportSink sink = g_sink.load()) sink(line);
}

void ReportEarly(const std::string& line) {
    if (g_sink.load() != nullptr) ReportEarly(Utils::AnsiToWide(line));
}

}  // namespace Platform

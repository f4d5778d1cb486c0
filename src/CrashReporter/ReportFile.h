#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Utils/TimeFormat.h"

namespace Platform {
struct ExitInformation;
}

namespace CrashReporter {

// Something the report names in an "attach-<name>" section (the dump: its path).
struct Attachment {
    std::wstring m_content;
    std::string m_name;
};

// What the report says about the program and its surroundings, gathered at the crash.
struct ReportFacts {
    std::string m_dateTime;  // "%Y-%m-%d %H:%M:%S", local
    std::string m_buildInfo;
    std::string m_version;
    std::string m_jobUrl;  // empty: no "jenkins" section
    std::wstring m_osName;
    std::string m_thread;
    std::wstring m_user;  // "user@computer"
};

// The facts now; the thread is the one that faulted when the exit information describes a
// fault, else the calling thread.
ReportFacts CurrentReportFacts(const Platform::ExitInformation& info, const Utils::LocalTimeClock& clock);

// The sections in their order: name (without "cr-section-") and content.
using ReportSection = std::pair<std::string, std::wstring>;
std::vector<ReportSection> ReportSections(const ReportFacts& facts, const std::vector<Attachment>& attachments,
                                          const std::wstring& extraText, const Platform::ExitInformation& info,
                                          bool withTexts);

// A free report name in the folder, which is created when missing (a folder that cannot be
// made halts the process): "crash-<yymmdd-HHMMSS>[-n].crash".
std::filesystem::path MakeReportPath(const std::filesystem::path& folder, const Utils::LocalTimeClock& clock);
// The dump beside the report: the same stem with ".dmp".
std::filesystem::path DumpPathFor(const std::filesystem::path& reportPath);

// Writes the sections as a UTF-8 text file with a byte-order mark; each section is
// "[cr-section-<name>]", the content and an empty line. Throws the writer's error when the
// file cannot be made.
void WriteReportFile(const std::filesystem::path& path, const std::vector<ReportSection>& sections);

}  // namespace CrashReporter

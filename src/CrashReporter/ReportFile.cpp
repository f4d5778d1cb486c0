/*
 * Gathers what is known about the program at a fatal stop, arranges it as named sections and
 * writes them to a text file under a name not yet taken. CurrentReportFacts takes the snapshot,
 * ReportSections turns it into an ordered list, MakeReportPath picks the file and WriteReportFile
 * puts the list there. The functions keep no state between them: the caller hands each result to
 * the next, and DumpPathFor ties the dump to the report by name.
 */
#include "CrashReporter/ReportFile.h"

#include <stdexcept>
#include <system_error>

#include "AppUtils/AppBuildInfo.h"
#include "CrashReporter/CrHalt.h"
#include "CrashReporter/WinException.h"
#include "Platform/ExitObservers.h"
#include "Platform/OsVersion.h"
#include "Platform/SystemInfo.h"
#include "Platform/ThreadId.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"
#include "Utils/TextFileWriter.h"
#include "Utils/ThreadNames.h"

namespace CrashReporter {

namespace {

// Local time in whole seconds; a failed conversion throws the standard runtime error
// "could not convert calendar time to local time".
boost::posix_time::ptime Now(const Utils::LocalTimeClock& clock) { return clock ? clock() : Utils::LocalTimeSeconds(); }

// A registered thread reads like "CrashReporter (4711)"; without a name the bare number is given.
std::string ThreadText(Platform::ThreadId id) {
    const std::string name = Utils::ThreadNames::Instance().GetName(id);
    const std::string number = Platform::ThreadIdToString(id);
    return name.empty() ? number : name + " (" + number + ")";
}

}  // namespace

ReportFacts CurrentReportFacts(const Platform::ExitInformation& info, const Utils::LocalTimeClock& clock) {
    ReportFacts facts;
    facts.m_dateTime = Utils::FormatTime(std::string("%Y-%m-%d %H:%M:%S"), Now(clock));
    const AppUtils::AppBuildInfo build;
    facts.m_buildInfo = build.ToString(false);
    facts.m_version = build.Version();
    facts.m_jobUrl = build.CiJobUrl();
    facts.m_osName = Platform::GetOsVersionReader().m_osName;
    // The cast yields null both when there is no system information and when it is of another
    // kind; the calling thread is named then. For a fault that would be wrong, because the report
    // is written on another thread than the one that faulted.
    const auto* fault = dynamic_cast<const WinException*>(info.m_sysInfo);
    facts.m_thread = fault != nullptr ? ThreadText(static_cast<Platform::ThreadId>(fault->Tid()))
                                      : Platform::CurrentThreadText();
    facts.m_user = Platform::UserName(false) + L"@" + Platform::ComputerName();
    return facts;
}

std::vector<ReportSection> ReportSections(const ReportFacts& facts, const std::vector<Attachment>& attachments,
                                          const std::wstring& extraText, const Platform::ExitInformation& info,
                                          bool withTexts) {
    std::vector<ReportSection> sections;
    auto add = [&](const std::string& name, const std::wstring& content) { sections.emplace_back(name, content); };
    add("date-time", Utils::AnsiToWide(facts.m_dateTime));
    add("build-info", Utils::AnsiToWide(facts.m_buildInfo));
    add("version", Utils::AnsiToWide(facts.m_version));
    if (!facts.m_jobUrl.empty()) add("jenkins", Utils::AnsiToWide(facts.m_jobUrl));
    add("os-version", facts.m_osName);
    add("thread", Utils::AnsiToWide(facts.m_thread));
    if (withTexts) {
        add("text-brief", info.m_textBrief);
        add("text", info.m_text);
    }
    if (!extraText.empty()) add("extra-info", extraText);
    add("user", facts.m_user);
    // An attachment named "dump" ends up under "[cr-section-attach-dump]"; equal names are not
    // merged.
    for (const Attachment& attachment : attachments) add("attach-" + attachment.m_name, attachment.m_content);
    return sections;
}

std::filesystem::path MakeReportPath(const std::filesystem::path& folder, const Utils::LocalTimeClock& clock) {
    CheckOrHalt(Utils::EnsureDirExists(folder), "");
    const std::wstring stem = L"crash-" + Utils::FormatTime(std::wstring(L"%y%m%d-%H%M%S"), Now(clock));
    // The stem has a resolution of one second, so a second report in the same second needs the
    // suffix: after crash-250102-030405.crash comes crash-250102-030405-1.crash.
    for (unsigned long n = 0;; ++n) {
        std::wstring name = stem;
        if (n > 0) name += L"-" + std::to_wstring(n);
        const std::filesystem::path candidate = folder / (name + L".crash");
        std::error_code ec;
        // Links are not followed, so a dangling link counts as a taken name.
        const std::filesystem::file_status status = std::filesystem::symlink_status(candidate, ec);
        // An error ends the search too, otherwise a folder that cannot be examined would keep the
        // loop running; creating the file then shows whether the name is usable.
        if (ec || status.type() == std::filesystem::file_type::not_found) return candidate;
    }
}

std::filesystem::path DumpPathFor(const std::filesystem::path& reportPath) {
    // Just the last extension is replaced, so the "-1" of a numbered report stays in the dump's
    // name.
    return reportPath.parent_path() / (reportPath.stem().native() + ".dmp");
}

void WriteReportFile(const std::filesystem::path& path, const std::vector<ReportSection>& sections) {
    Utils::TextFileWriter::Options options;
    // The name was chosen as free: anything that appeared there since is not ours to replace.
    options.policy = Platform::WritePolicy::CreateNew;
    Utils::TextFileWriter writer(path, false, false, false, options);
    bool ok = true;
    for (const ReportSection& section : sections) {
        // Write stands to the left of &&, so it still runs after an earlier failure: one failed
        // line does not keep the later sections out, and ok stays false until the throw below.
        ok = writer.Write(L"[cr-section-" + Utils::AnsiToWide(section.first) + L"]", true) && ok;
        ok = writer.Write(section.second, true) && ok;
        ok = writer.Write(L"", true) && ok;
    }
    if (!ok) throw std::runtime_error("Can't write the crash report " + path.string());
}

}  // namespace CrashReporter

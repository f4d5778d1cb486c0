/*
 * Covers the steps that lead to a crash report on disk: choosing a free file name, collecting the
 * named sections in order, and writing them out as bytes. The time and the facts are fixed, so
 * names and contents can be compared exactly.
 */
#include "CrashReporter/ReportFile.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Platform/ExitObservers.h"
#include "Support/TempDir.h"

namespace {

using namespace CrashReporter;

// Handed to MakeReportPath as a function, so each call sees the same second and the names must
// differ by a counter.
boost::posix_time::ptime FixedTime() { return boost::posix_time::time_from_string("2024-01-31 23:59:59"); }

TEST(CrashReportPath, ReportsOfTheSameSecondGetCountedNames) {
    Testing::TempDir temp;
    const std::filesystem::path folder = temp / "a" / "b" / "CrashReports";  // missing parents are made
    const char* const expected[] = {"crash-240131-235959.crash", "crash-240131-235959-1.crash", "crash-240131-235959-2.crash"};
    for (const char* name : expected) {
        const std::filesystem::path path = MakeReportPath(folder, FixedTime);
        EXPECT_EQ(path, folder / name);
        // Creating the file is what makes the name taken; without it the next round would get the
        // same path again. WriteFile gets the path relative to the temporary folder.
        temp.WriteFile(std::filesystem::relative(path, temp.Path()), "taken");
    }
    EXPECT_EQ(DumpPathFor(folder / "crash-240131-235959-1.crash"), folder / "crash-240131-235959-1.dmp");
}

ReportFacts SampleFacts() {
    ReportFacts facts;
    facts.m_dateTime = "2024-01-31 23:59:59";
    facts.m_buildInfo = "Velorin VDI (Brand: Velorin) ver. 1.2.3.4";
    facts.m_version = "1.2.3.4";
    facts.m_osName = L"Debian GNU/Linux 12 (bookworm) (64 bits)";
    facts.m_thread = "main (42)";
    facts.m_user = L"ann@host";
    return facts;
}

TEST(CrashReportSections, OrderAndOptionalSections) {
    Platform::ExitInformation info;
    info.m_textBrief = L"x > 0";
    info.m_text = L"Assertion failed: x > 0";
    // An empty job URL, an empty extra text and an empty attachment list each leave their section
    // out. An attachment named "dump" becomes the section "attach-dump", after the user.
    const struct {
        const char* m_what;
        std::string m_jobUrl;
        std::wstring m_extra;
        std::vector<Attachment> m_attachments;
        std::vector<std::string> m_names;
    } cases[] = {
        {"plain", "", L"", {}, {"date-time", "build-info", "version", "os-version", "thread", "text-brief", "text", "user"}},
        {"everything",
         "https://ci/job/vdi/7/",
         L"more",
         {{L"/r/crash-1.dmp", "dump"}},
         {"date-time", "build-info", "version", "jenkins", "os-version", "thread", "text-brief", "text", "extra-info",
          "user", "attach-dump"}},
    };
    for (const auto& c : cases) {
        ReportFacts facts = SampleFacts();
        facts.m_jobUrl = c.m_jobUrl;
        const std::vector<ReportSection> sections = ReportSections(facts, c.m_attachments, c.m_extra, info, true);
        std::vector<std::string> names;
        for (const auto& section : sections) names.push_back(section.first);
        EXPECT_EQ(names, c.m_names) << c.m_what;
        EXPECT_EQ(sections[0].second, L"2024-01-31 23:59:59") << c.m_what;
        // The last section shows where attachments go: the user closes a report without any, and
        // otherwise the attachment's path does.
        EXPECT_EQ(sections.back().second, c.m_attachments.empty() ? L"ann@host" : L"/r/crash-1.dmp") << c.m_what;
    }
}

TEST(CrashReportFile, SectionsAreBracketedNamesContentAndAnEmptyLine) {
    Testing::TempDir temp;
    const std::filesystem::path path = temp / "r.crash";
    // The line break inside the second text must stay a bare \n, as \r\n is used for the lines the
    // writer ends itself. The accented letter checks the UTF-8 output: U+00E9 becomes C3 A9.
    WriteReportFile(path, {{"text-brief", L"brief"}, {"text", L"line 1\nline 2 \u00e9"}});
    EXPECT_EQ(Testing::ReadBytes(path),
              "\xEF\xBB\xBF[cr-section-text-brief]\r\nbrief\r\n\r\n"
              "[cr-section-text]\r\nline 1\nline 2 \xC3\xA9\r\n\r\n");
}

TEST(CrashReportFile, ANameThatAppearedMeanwhileIsNotReplaced) {
    Testing::TempDir temp;
    const std::filesystem::path path = temp.WriteFile("r.crash", "someone else's");
    // The write has to fail on an existing file, and the check below proves that its content was
    // not truncated before the failure.
    EXPECT_ANY_THROW(WriteReportFile(path, {{"text", L"x"}}));
    EXPECT_EQ(Testing::ReadBytes(path), "someone else's");
}

}  // namespace

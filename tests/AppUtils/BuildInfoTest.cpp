/*
 * Checks how a build record is turned into the version, the build tag, the CI link and the full
 * text, and which version strings are accepted. Record supplies fixed values, so the expected
 * texts can be written out literally. Only the last test uses the stamp of the running build,
 * where just the form of the texts can be known. A malformed version throws when AppVersion parses
 * it directly, but trips an assertion when it comes from a build record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppUtils/AppBuildInfo.h"
#include "ESS/Exceptions.h"
#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"
#include "UtilsHL/RegEx.h"

namespace {

// A CI run number of 0 stands for a developer build: the tag then starts with "Dev:", has no run
// number and there is no link. With 17 and the job "vdi-linux" the tag is
// "CI:vdi-linux.17@builder1".
BuildInfo Record(const std::string& version, std::uint64_t build, const std::string& job, std::uint64_t ciRun,
                 const std::string& server = "https://ci.example.org/") {
    BuildInfo info;
    info.m_productName = "Velorin VDI";
    info.m_brand = "Velorin";
    info.m_version = version;
    info.m_buildNumber = build;
    info.m_jobName = job;
    info.m_ciBuildNumber = ciRun;
    info.m_buildHost = "builder1";
    info.m_gitValue1 = "main";
    info.m_gitValue2 = "0123abcd";
    info.m_buildDateTime = "Mar  5 2026 07:08:09";
    info.m_ciServerUrl = server;
    return info;
}

TEST(BuildInfo, TextsOfAnInjectedRecord) {
    struct Case {
        BuildInfo m_info;
        std::string m_version, m_tag, m_url, m_text;
    };
    const std::vector<Case> cases = {
        {Record("1.2.3", 45, "vdi-linux", 17), "1.2.3.45", "CI:vdi-linux.17@builder1",
         "https://ci.example.org/job/vdi-linux/17/",
         "Velorin VDI (Brand: Velorin) ver. 1.2.3.45 (build Mar  5 2026 07:08:09 CI:vdi-linux.17@builder1; git main "
         "0123abcd)"},
        {Record("25.2.30", 0, "alice", 0), "25.2.30.0", "Dev:alice@builder1", "",
         "Velorin VDI (Brand: Velorin) ver. 25.2.30.0 (build Mar  5 2026 07:08:09 Dev:alice@builder1; git main "
         "0123abcd)"},
        // A CI build without a job name keeps its "CI:" tag but has no link; so has one without a server.
        {Record("1.2.3", 0, "", 9), "1.2.3.0", "CI:.9@builder1", "", ""},
        {Record("1.2.3", 0, "job", 9, ""), "1.2.3.0", "CI:job.9@builder1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_tag);
        const AppUtils::AppBuildInfo info(c.m_info);
        EXPECT_EQ(info.Version(), c.m_version);
        EXPECT_EQ(info.BuildTag(), c.m_tag);
        EXPECT_EQ(info.CiJobUrl(), c.m_url);
        // An empty m_text means the full text is not compared in that row.
        if (!c.m_text.empty()) {
            EXPECT_EQ(info.ToString(false), c.m_text);
        }
    }
    // Anonymous: no product and brand; the defaults' empty first git text leaves two blanks.
    const AppUtils::AppBuildInfo defaults{BuildInfo{}};
    EXPECT_EQ(defaults.ToString(true), "N/A (Brand: N/A) ver. 25.2.30.0 (build  Dev:@; git  unknown)");
}

TEST(BuildInfo, VersionMustBeFourNumbers) {
    struct Case {
        std::string m_text;
        std::optional<std::string> m_error;  // none: parses
    };
    // Empty pieces between dots are dropped before counting, so "1..2.3.4" still gives four
    // numbers while "1.2.0" gives three. Signs are refused, and 18446744073709551616 is 2^64, one
    // more than std::uint64_t can hold.
    const std::vector<Case> cases = {
        {"1.2.3.45", {}},
        {"1..2.3.4", {}},
        {".1.2.3.4.", {}},
        {"1.2.0", "Bad parsed size!"},
        {"1.2.3.4.5", "Bad parsed size!"},
        {"", "Bad parsed size!"},
        {"1.2.3.x", "Can't cast"},
        {"1.2.-3.4", "Can't cast"},
        {"1.2.+3.4", "Can't cast"},
        {"1.2.3.18446744073709551616", "Can't cast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_text);
        try {
            const AppUtils::AppVersion version(c.m_text);
            // Reached only if parsing succeeded, so a row that expects an error fails here when
            // nothing is thrown.
            EXPECT_FALSE(c.m_error);
        } catch (const ESS::Exception& e) {
            ASSERT_TRUE(c.m_error);
            // Only the start is compared, since more text may follow "Can't cast".
            EXPECT_EQ(Utils::WideToUtf8(e.Text()).substr(0, c.m_error->size()), *c.m_error);
        }
    }
    // The parentheses around the array keep the preprocessor from splitting the macro argument at
    // the commas in the braces.
    EXPECT_EQ(AppUtils::AppVersion("1.2.3.45").m_numbers, (std::array<std::uint64_t, 4>{1, 2, 3, 45}));
}

TEST(BuildInfo, AMalformedVersionStopsTheProcess) {
    Testing::AssertionCatcher catcher;
    // The build number is appended first, so "1.2" with build 0 is parsed as "1.2.0", which has
    // three numbers instead of four.
    EXPECT_EQ(catcher.Catch([] { const AppUtils::AppBuildInfo info(Record("1.2", 0, "", 0)); }),
              L"Can't parse app version '1.2.0'; Bad parsed size!");
}

TEST(BuildInfo, TheBuildsOwnStampAndTheReportFolders) {
    const AppUtils::AppBuildInfo info;
    // boost.regex: g++ 12 with sanitizers warns inside std::regex.
    EXPECT_TRUE(boost::regex_match(info.Version(), UtilsHL::CreateRegEx("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")));
    // A day below 10 is padded with a blank, as in "Mar  5 2026", hence the blank in the first day
    // position. Seconds may start with 6 to admit a leap second.
    EXPECT_TRUE(boost::regex_match(
        info.BuildDateTime(),
        UtilsHL::CreateRegEx("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4} "
                             "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << info.BuildDateTime();
    EXPECT_TRUE(info.BuildTag().rfind("Dev:", 0) == 0 || info.BuildTag().rfind("CI:", 0) == 0);
    EXPECT_EQ(AppUtils::CrashReportsFolder("/data/app"), std::filesystem::path("/data/app/CrashReports"));
    // The added sub-folder is named after the version of the running build, so the expected path
    // is built from info.
    EXPECT_EQ(AppUtils::AppendBuildInfoFolder("/data/app/CrashReports"),
              std::filesystem::path("/data/app/CrashReports") / info.Version());
}

}  // namespace

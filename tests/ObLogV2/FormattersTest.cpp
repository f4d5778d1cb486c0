#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "LogCapture.h"
#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"

namespace {

using namespace ObLogV2;
namespace pt = boost::posix_time;

// A record with every field fixed.
LogRecord FixedRecord(LogTesting::CapturedRoot& c, const std::wstring& text, const std::string& threadName = "worker",
                      const std::string& path = "R.Test.Inner", const std::string& tag = "Info") {
    LogRecord r(c.Root(), 7, tag, true, path, text);
    r.m_time = pt::ptime(boost::gregorian::date(2024, 1, 2), pt::hours(9) + pt::minutes(5) + pt::seconds(3) +
                                                                  pt::microseconds(7999));
    r.m_threadId = 4242;
    r.m_threadName = threadName;
    return r;
}

TEST(CsvFormatter, GoldenLines) {
    LogTesting::CapturedRoot c;
    const auto csv = CreateCsvFormatter();
    EXPECT_EQ(csv->Header(), L"time|thread|path|tag|data");
    EXPECT_EQ(csv->Footer(), L"");
    EXPECT_EQ(csv->Format(FixedRecord(c, L"hello")),
              L"09:05:03.007 01/02|worker [4242]| [R.Test.Inner] | [Info] |hello");
    // No thread name: only the id; "|" anywhere else is written as it is.
    EXPECT_EQ(csv->Format(FixedRecord(c, L"a|b", "", "R.a|b", "t|g")),
              L"09:05:03.007 01/02|4242| [R.a|b] | [t|g] |a|b");
}

TEST(CsvFormatter, LineBreaksBecomeContinuationLines) {
    LogTesting::CapturedRoot c;
    const auto csv = CreateCsvFormatter();
    const std::wstring prefix = L"09:05:03.007 01/02|worker [4242]| [R.Test.Inner] | [Info] |";
    const struct {
        std::wstring text;
        std::wstring data;
    } cases[] = {
        {L"one\r\ntwo", L"one\n||||two"},
        {L"one\n\n\ntwo", L"one\n||||two"},
        {L"one\rtwo\n\rthree", L"one\n||||two\n||||three"},
        {L"\nfirst", L"\n||||first"},
        {L"last\n", L"last\n||||"},
        {L"", L""},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(csv->Format(FixedRecord(c, tc.text)), prefix + tc.data) << Utils::WideToUtf8(tc.text);
    }
}

TEST(QuickFormatter, GoldenLinesPadShortPathsAndTagsOnly) {
    LogTesting::CapturedRoot c;
    const auto quick = CreateQuickFormatter();
    EXPECT_EQ(quick->Header(), L"");
    EXPECT_EQ(quick->Format(FixedRecord(c, L"a\nb", "", "R.Test", "Info")),
              L"09:05:03.007 01/02 [R.Test            ] [Info    ] a\nb");
    EXPECT_EQ(quick->Format(FixedRecord(c, L"x", "", "R.Exactly18Charact", "LongTagName")),
              L"09:05:03.007 01/02 [R.Exactly18Charact] [LongTagName] x");
}

TEST(FormatterCollector, KeepsCopiesOldestFirstUpToItsCapacity) {
    LogTesting::CapturedRoot c;
    FormatterCollector store;
    EXPECT_EQ(store.Info(), L"stored 0 record(s)");
    EXPECT_EQ(store.Format(FixedRecord(c, L"first")), L"");
    EXPECT_EQ(store.Info(), L"stored 1 record(s)");
    for (std::size_t i = 1; i < FormatterCollector::c_capacity + 5; ++i) store.Format(FixedRecord(c, std::to_wstring(i)));
    EXPECT_EQ(store.m_records.size(), FormatterCollector::c_capacity);
    EXPECT_EQ(store.m_records.front().m_text, L"5");
    EXPECT_EQ(store.m_records.back().m_text, std::to_wstring(FormatterCollector::c_capacity + 4));
    EXPECT_EQ(store.m_records.back().m_threadName, "worker");
    EXPECT_EQ(store.Info(), L"stored 20000 record(s), 5 dropped");
}

// A new root writes to a temporary file (header first) and to the memory store, in that order.
TEST(DefaultLogConfig, TemporaryFileThenMemoryStore) {
    Testing::TempDir tmp;
    const Testing::ScopedEnv tmpDir("TMPDIR", tmp.Path().string());
    LogRoot root;
    root.RootNode().Add(TagInfo(), "first line\nsecond");

    const std::string dirs = root.DirectionsText();
    EXPECT_EQ(dirs.rfind("id 'tmp-file'; formatter CsvFormatter; device LogFileOutput '" + tmp.Path().string() + "/log_", 0),
              0u)
        << dirs;
    EXPECT_NE(dirs.find("\nid 'mem-store'; formatter FormatterCollector 'stored "), std::string::npos) << dirs;

    std::filesystem::path file;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) file = e.path();
    const std::string bytes = Testing::ReadBytes(file);
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFtime|thread|path|tag|data\r\n", 0), 0u);
    EXPECT_NE(bytes.find("| [R] | [Info] |first line\r\n||||second\r\n"), std::string::npos);
}

TEST(DefaultLogConfig, AnUnwritableTemporaryFolderLeavesTheMemoryStore) {
    const Testing::ScopedEnv tmpDir("TMPDIR", "/proc/self");  // exists, but nothing can be created in it
    testing::internal::CaptureStderr();
    LogRoot root;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(root.DirectionsText().rfind("id 'mem-store'", 0), 0u) << root.DirectionsText();
    EXPECT_NE(err.find("Logging will be stopped."), std::string::npos);
}

}  // namespace

// The file check of logging ("/ObLog/Test", run mode "ObLogTests") and the smallest user
// of the logging tree ("ObLogHelloWorld").

#include "Tests/ObLogTests/ObLogTests.h"

#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "ObLogV2/Utils/LogReader.h"
#include "Platform/ShellFolders.h"
#include "Platform/ThreadId.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FileSystem.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace fs = std::filesystem;

namespace ObLogTests {

fs::path CaseBasic::OutputToFile() {
    const fs::path dir = Utils::ToFsPath(Platform::GetTempDir()) / "ObLogTest";
    TUT_ASSERT(Utils::CreatePath(dir));
    const ObLogV2::FileOutputResult file = ObLogV2::CreateFileOutput(dir);
    const auto formatter = ObLogV2::CreateCsvFormatter();
    ObLog::Instance().ChangeDirections([&](ObLogV2::LogDirections& dirs) {
        dirs.Clear();
        dirs.Add({"file", formatter, file.m_device});
    });
    return file.m_path;
}

void CaseBasic::Test() {
    const std::optional<std::string> prevStr = ObLog::Instance().SetLogLevels("R = 4; R.TestParentNode.Child = 3");
    TUT_ASSERT(prevStr);
    {
        ObLogV2::Log parent(ObLog::Root(), "TestParentNode", ObLogV2::CtorMode::Unique,
                            ObLogV2::ChildrenDetach::Forbid);
        ObLogV2::Log child(parent, "Child", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
        const ObLogV2::Tag user("user", 16);
        parent.Add(user, "one {}", 1);
        child.Add(user, "two {}", 2);  // "Child" admits levels up to "Info" only
        child.Add(ObLogV2::TagInfo(), "three {}", 3);
    }
    TUT_ASSERT(ObLog::Instance().SetLogLevels(*prevStr));
}

void CaseBasic::VerifyFile(const fs::path& path) {
    std::vector<ObLogV2::LogReader::Line> records;
    ObLogV2::LogReader::Reader reader(path);
    for (ObLogV2::LogReader::Line line = reader.ReadLine(); !line.m_text.empty(); line = reader.ReadLine()) {
        records.push_back(line);
    }
    std::size_t index = 0;
    while (index < records.size() && records[index].GetText() != L"one 1") ++index;
    // No such record: the lookup itself fails the check.
    const ObLogV2::LogReader::Line& rec = records.at(index);
    const auto textIsEqual = [&records](std::size_t i, const std::wstring& text) {
        return i < records.size() && records[i].GetText() == text;
    };

    TUT_ASSERT(index > 0);
    const std::string threadIdStr = " [" + std::to_string(Platform::GetCurrentThreadID()) + "]";
    TUT_ASSERT(rec.m_thread.find(threadIdStr) != std::string::npos);
    TUT_ASSERT(rec.m_path == "[R.TestParentNode]");
    TUT_ASSERT(rec.m_tag == "[user]");
    const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
    const long seconds = (now - rec.GetDateTime()).total_seconds();
    TUT_ASSERT(seconds < 30);
    TUT_ASSERT(textIsEqual(index + 1, L"three 3"));
}

void RunBasicCase() {
    ObLogV2::LogDirections saved;
    ObLog::Instance().ChangeDirections([&saved](ObLogV2::LogDirections& dirs) { saved = dirs; });
    CaseBasic test;
    const fs::path path = test.OutputToFile();
    test.Test();
    test.VerifyFile(path);
    ObLog::Instance().ChangeDirections([&saved](ObLogV2::LogDirections& dirs) { dirs = saved; });
}

}  // namespace ObLogTests

namespace {

int RunObLogTests(const Utils::ArgStringList&) {
    ObLogTests::RunBasicCase();
    Utils::FmtCout::Instance().Output("ObLog test: done");
    return 0;
}

int RunHelloWorld(const Utils::ArgStringList&) {
    const ObLogV2::Log& root = ObLog::Root();
    root.Add(ObLogV2::TagInfo(), "Hello, world! Path is '{}'", Utils::WideToUtf8(Platform::GetLocalAppDataDir()));
    {
        ObLogV2::Log inner(root, "Inner", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
        const ObLogV2::Tag user("user", 16);
        inner.Add(user, "Extra");
    }
    return 0;
}

struct Registration {
    Registration() { TestFw2::Test::Register({"/ObLog/Test", nullptr, nullptr, ObLogTests::RunBasicCase, -96}); }
} g_registration;

const Utils::DelayInit::Functor g_obLogTests = Utils::AppEntry::RegisterItem("ObLogTests", RunObLogTests, true);
const Utils::DelayInit::Functor g_helloWorld = Utils::AppEntry::RegisterItem("ObLogHelloWorld", RunHelloWorld, true);

}  // namespace

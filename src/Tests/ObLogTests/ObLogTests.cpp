// The file check of logging ("/ObLog/Test", run mode "ObLogTests") and the smallest user
// of the logging tree ("ObLogHelloWorld").

#include "Tests/ObLogTests/ObLogTests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ESS/Raise.h"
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

namespace {

// Empty when the folder is a real folder (not a link) owned by this account, else why not.
std::string NotOwnFolder(const fs::path& dir) {
    struct stat st {};
    // lstat() looks at the link itself where stat() would follow it, so a link to a folder of this
    // account still ends as "is not a folder". A folder that could not be created ends here as
    // "can't be read".
    if (::lstat(dir.c_str(), &st) != 0) return "can't be read";
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    // The effective user id is compared because it decides the owner of what this process creates.
    if (st.st_uid != ::geteuid()) return "belongs to another account";
    return {};
}

}  // namespace

// Tries the candidates in order and returns the first that passes. The reasons for both refusals
// are gathered, so the exception tells about each folder.
fs::path OwnLogTestFolder(const fs::path& temp) {
    std::string failures;
    for (const fs::path& dir : {temp / "ObLogTest", temp / ("ObLogTest-" + std::to_string(::geteuid()))}) {
        // An existing folder is no error, and a failure shows in the check that follows.
        static_cast<void>(Utils::CreatePath(dir));
        const std::string why = NotOwnFolder(dir);
        if (why.empty()) return dir;
        // The parentheses around the conditional are needed: without them the path and reason
        // would belong to the "; " branch and the first failure would add nothing. Two failures
        // read like "/tmp/ObLogTest" belongs to another account; "/tmp/ObLogTest-1000" is not a
        // folder, with each path in quotes.
        failures += (failures.empty() ? "" : "; ") + ("\"" + dir.string() + "\" " + why);
    }
    ESS_THROW(ESS::Exception, "no log folder of this account: " + failures);
}

// The file is created before the directions are touched, so a failure up to that point leaves the
// log root's output as it was.
fs::path CaseBasic::OutputToFile() {
    const fs::path dir = OwnLogTestFolder(Utils::ToFsPath(Platform::GetTempDir()));
    ObLogV2::FileOutputResult file;
    try {
        file = ObLogV2::CreateFileOutput(dir);
    } catch (const ESS::Exception& e) {
        // The writer's text has no path when no file name could be made in the folder.
        ESS_THROW(ESS::Exception, L"can't create a log file in \"" + Utils::FsPathToWide(dir) + L"\": " + e.Text());
    }
    const auto formatter = ObLogV2::CreateCsvFormatter();
    ObLog::Instance().ChangeDirections([&](ObLogV2::LogDirections& dirs) {
        // Without the clear the records would also go on to the earlier outputs.
        dirs.Clear();
        dirs.Add({"file", formatter, file.m_device});
    });
    return file.m_path;
}

// Writes the records that VerifyFile looks for, so node names, tag and texts must agree between
// the two. The inner block destroys the nodes before the former levels are put back.
void CaseBasic::Test() {
    const std::optional<std::string> prevStr = ObLog::Instance().SetLogLevels("R = 4; R.TestParentNode.Child = 3");
    // SetLogLevels returns the former levels as text, or nothing on failure; this check must come
    // before *prevStr is used below.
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

// Reads records up to the first line with empty text, which stands for the end, then finds "one 1"
// and checks it and its neighbours.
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
    // Tests the index first, so a missing record fails the assertion instead of reading past the
    // end.
    const auto textIsEqual = [&records](std::size_t i, const std::wstring& text) {
        return i < records.size() && records[i].GetText() == text;
    };

    // At least one record must come before "one 1", such as the creation notice of the parent
    // node.
    TUT_ASSERT(index > 0);
    const std::string threadIdStr = " [" + std::to_string(Platform::GetCurrentThreadID()) + "]";
    // A search, not a comparison, because the thread column may hold more than the bracketed id.
    // The check must run on the thread that logged.
    TUT_ASSERT(rec.m_thread.find(threadIdStr) != std::string::npos);
    TUT_ASSERT(rec.m_path == "[R.TestParentNode]");
    TUT_ASSERT(rec.m_tag == "[user]");
    const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
    // Bounds the age from above only: a record 29 seconds old passes and one 30 seconds old fails.
    // The present time is cut to whole seconds, so the difference can come out slightly negative.
    const long seconds = (now - rec.GetDateTime()).total_seconds();
    TUT_ASSERT(seconds < 30);
    // "three 3" directly after "one 1" shows that "two 2" was held back by the level of "Child". A
    // record from another thread in between would fail this.
    TUT_ASSERT(textIsEqual(index + 1, L"three 3"));
}

// The file is read while the log root still writes to it, as the saved directions return last; the
// records must have reached the file by then.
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

// Turns an ESS::Exception into a printed message and exit code 1; other exceptions pass through.
// The registration with the test framework below uses RunBasicCase directly, without this handler.
int RunObLogTests(const Utils::ArgStringList&) {
    try {
        ObLogTests::RunBasicCase();
    } catch (const ESS::Exception& e) {
        Utils::FmtCout::Instance().Output(L"ObLog test: " + e.Text());
        return 1;
    }
    Utils::FmtCout::Instance().Output("ObLog test: done");
    return 0;
}

// Leaves levels and directions as they are, so whether "Extra" at level 16 shows depends on the
// current settings.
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

// The constructor does its work during static initialisation, whose order between source files is
// not fixed, so Register has to be usable that early.
struct Registration {
    Registration() { TestFw2::Test::Register({"/ObLog/Test", nullptr, nullptr, ObLogTests::RunBasicCase, -96}); }
} g_registration;

const Utils::DelayInit::Functor g_obLogTests = Utils::AppEntry::RegisterItem("ObLogTests", RunObLogTests, true);
const Utils::DelayInit::Functor g_helloWorld = Utils::AppEntry::RegisterItem("ObLogHelloWorld", RunHelloWorld, true);

}  // namespace

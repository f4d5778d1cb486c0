/*
 * Exercises two steps of setting up the log: moving on from the default configuration, and making
 * the UDP output. DefaultConfigMove takes the held records out of the directions when constructed
 * and writes them to the log root in Finish, where it also deals with the temporary file. A
 * GlobalLogCapture stands in for the root's outputs, so it has to exist before the call whose
 * messages are checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppUtils/LogSetupSteps.h"
#include "GlobalLogCapture.h"
#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Support/TempDir.h"
#include "Utils/StringUtils.h"

namespace fs = std::filesystem;

namespace {

// Only the default configuration's own file is temporary; a log file made on purpose
// under another id stays, and its absence is a diagnostic.
TEST(DefaultConfigMove, RemovesOnlyTheTemporaryFileAndCarriesTheHeldRecords) {
    // The id of the file's direction decides the outcome: under "tmp-file" the file goes and no
    // error is logged, under "file" it stays and one diagnostic is expected.
    struct Case {
        const char* id;
        bool removed;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"tmp-file", true, {}},
        {"file", false, {"DefaultConfigMove diagnostic:\nUnable to find temp file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Testing::TempDir dir;
        const ObLogV2::FileOutputResult file = ObLogV2::CreateFileOutput(dir.Path());
        auto collector = std::make_shared<ObLogV2::FormatterCollector>();
        for (const wchar_t* text : {L"first", L"second"}) {
            // The records are put straight into the collector, as if logged while the default
            // configuration was in force.
            collector->m_records.emplace_back(ObLog::Instance(), 7, "Info", false, "R.Early", std::wstring(text));
        }
        ObLogV2::LogDirections dirs;
        dirs.Add({c.id, ObLogV2::CreateCsvFormatter(), file.m_device});
        dirs.Add({"mem-store", collector, std::make_shared<ObLogV2::DevNull>()});

        AppUtils::DefaultConfigMove move(dirs);
        // Construction alone empties the collector; from here the move object holds both records,
        // and Finish needs nothing more from it.
        EXPECT_TRUE(collector->m_records.empty());
        EXPECT_EQ(move.RecordCount(), 2u);
        // Created only now, so the root's outputs are replaced just before Finish writes to them;
        // dirs is a separate object and keeps its two directions.
        AppUtilsTesting::GlobalLogCapture capture;
        move.Finish();
        EXPECT_EQ(fs::exists(file.m_path), !c.removed);
        EXPECT_EQ(capture.Texts("LogInfo"), (std::vector<std::string>{"--- going to copy 2 records from default log config ---",
                                                                       "--- 2 records are copied from default log config ---"}));
        // The copied records arrive under their own tag and in their first order, apart from the
        // two "LogInfo" lines that frame them.
        EXPECT_EQ(capture.Texts("Info"), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(capture.Texts("LogError"), c.errors);
    }
}

TEST(DefaultConfigMove, WithoutAMemoryStoreThereIsNothingToCopy) {
    ObLogV2::LogDirections dirs;
    AppUtils::DefaultConfigMove move(dirs);
    AppUtilsTesting::GlobalLogCapture capture;
    move.Finish();
    EXPECT_TRUE(capture.Texts("LogInfo").empty());
    // Both missing pieces are reported in a single error record, one per line, and with no store
    // the copy messages are left out altogether.
    EXPECT_EQ(capture.Texts("LogError"),
              (std::vector<std::string>{"DefaultConfigMove diagnostic:\nUnable to find temp file\nUnable to find memory record store"}));
}

// "<address>[;off]": only the exact option "off" starts the output switched off; outside
// debug mode a target that is not loopback is refused and the refusal logged.
TEST(UdpDirection, TheOptionAndTheTargetDecideWhatTheOutputDoes) {
    struct Case {
        const char* text;
        bool anyTarget;
        const char* infoStart;
        bool refusalLogged;
    };
    const Case cases[] = {
        {"127.0.0.1:5000;off", false, "127.0.0.1:5000 disabled", false},
        {"127.0.0.1:5000;of", false, "127.0.0.1:5000 enabled", false},
        {"127.0.0.1:5000", false, "127.0.0.1:5000 enabled", false},
        {"192.0.2.7:5000", false, "192.0.2.7:5000 refused", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AppUtilsTesting::GlobalLogCapture capture;
        const std::shared_ptr<ObLogV2::IOutputDevice> device = AppUtils::MakeUdpOutput(c.text, c.anyTarget);
        ASSERT_TRUE(device);
        // rfind with position 0 matches only at the start, so this is a prefix test; whatever Info
        // adds after the state is free to change.
        EXPECT_EQ(Utils::WideToUtf8(device->Info()).rfind(c.infoStart, 0), 0u) << Utils::WideToUtf8(device->Info());
        EXPECT_EQ(capture.Texts("Warning").size(), c.refusalLogged ? 1u : 0u);
        ObLogV2::LogDirections dirs;
        AppUtils::AddUdpDirection(dirs, device);
        // A disabled or refused output is still a device and still gets its direction, so "udp"
        // can be found in each case.
        ASSERT_NE(dirs.Find("udp"), nullptr);
    }
}

}  // namespace

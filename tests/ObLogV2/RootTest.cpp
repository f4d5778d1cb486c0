#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ObLogV2/ObLogTraceV2.h"
#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"

namespace {

using namespace ObLogV2;
using LogTesting::CaptureDevice;
using LogTesting::CaptureFormatter;
using LogTesting::CapturedRoot;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(LogRoot, ARecordPutByADeviceIsWrittenAfterTheCurrentOneAndMarked) {
    CapturedRoot c;
    Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
    c.Clear();
    bool once = true;
    c.m_device->m_onWrite = [&](const std::wstring&) {
        if (!once) return;
        once = false;
        node.Add(TagWarning(), "from device");
    };
    const std::uint32_t before = c.Root().RecordCount();
    node.Add(TagInfo(), "first");
    EXPECT_EQ(c.Root().RecordCount(), before + 2);
    EXPECT_THAT(c.All(), ElementsAre("R.Dev|Info|first", "R.Dev|Warning|from device [ObLog recursive call]"));
    EXPECT_THAT(c.m_device->m_lines, ElementsAre(L"first", L"from device [ObLog recursive call]"));
}

TEST(LogRoot, UpToThirtyTwoQueuedRecordsAreDrainedPerRecord) {
    CapturedRoot c;
    Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
    c.Clear();
    int toQueue = 32;
    c.m_device->m_onWrite = [&](const std::wstring&) {
        if (toQueue-- > 0) node.Add(TagWarning(), "again");
    };
    node.Add(TagInfo(), "first");
    EXPECT_EQ(c.Records().size(), 33u);
}

TEST(LogRootDeathTest, ADeviceThatLogsOnEveryWriteStopsTheProcess) {
    EXPECT_EXIT(
        {
            CapturedRoot c;
            Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
            c.m_device->m_onWrite = [&](const std::wstring&) { node.Add(TagWarning(), "again"); };
            node.Add(TagInfo(), "first");
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "maxCounter > 0");
}

TEST(LogRoot, AThrowingDeviceDoesNotLeaveLaterRecordsQueued) {
    CapturedRoot c;
    Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
    c.Clear();
    c.m_device->m_onWrite = [](const std::wstring& line) {
        if (line == L"boom") throw std::runtime_error("device failed");
    };
    EXPECT_THROW(node.Add(TagInfo(), "boom"), std::runtime_error);
    node.Add(TagInfo(), "after");
    EXPECT_THAT(c.m_device->m_lines, ElementsAre(L"boom", L"after"));
}

TEST(LogRoot, ChangingDirectionsLogsOnlyAChangedSetOfDevices) {
    CapturedRoot c;
    auto second = std::make_shared<CaptureDevice>();
    second->m_info = L"two";

    // Same devices, same number, another formatter: not announced.
    c.Root().ChangeDirections([&](LogDirections& dirs) {
        dirs.Clear();
        dirs.Add({"capture", c.m_formatter, c.m_device});
    });
    EXPECT_TRUE(c.Records().empty());

    auto secondFormatter = std::make_shared<CaptureFormatter>();
    c.Root().ChangeDirections([&](LogDirections& dirs) { dirs.Add({"second", secondFormatter, second}); });
    const auto infos = c.Lines("LogInfo");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0],
              "R|Log directions switch\n"
              "before:\n"
              "id 'capture'; formatter CaptureFormatter; device CaptureDevice\n"
              "after:\n"
              "id 'capture'; formatter CaptureFormatter; device CaptureDevice\n"
              "id 'second'; formatter CaptureFormatter; device CaptureDevice 'two'");
    // The announcement goes through the new directions.
    EXPECT_EQ(second->m_lines.size(), 1u);
}

TEST(LogRoot, AThrowingEditLeavesTheDirectionsAsTheyWere) {
    CapturedRoot c;
    EXPECT_THROW(c.Root().ChangeDirections([](LogDirections& dirs) {
        dirs.Clear();
        throw std::runtime_error("edit failed");
    }),
                 std::runtime_error);
    c.R().Add(TagInfo(), "still captured");
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R|still captured"));
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { c.Root().ChangeDirections(nullptr); }), L"fn");
}

// A device whose destructor needs the root's lock from another thread, as a device that
// stops its own logging thread does.
class JoiningDevice : public CaptureDevice {
public:
    JoiningDevice(LogRoot& root, std::atomic<int>& result) : m_root(root), m_result(result) {}
    ~JoiningDevice() override {
        std::thread([this] {
            const bool locked = m_root.GetMutex().TryLock(5000);
            if (locked) m_root.GetMutex().Unlock();
            m_result = locked ? 1 : 0;
        }).join();
    }

private:
    LogRoot& m_root;
    std::atomic<int>& m_result;
};

TEST(LogRoot, DevicesDroppedByADirectionChangeAreDestroyedAfterTheLockIsReleased) {
    CapturedRoot c;
    std::atomic<int> lockedFromOtherThread{-1};
    c.Root().ChangeDirections([&](LogDirections& dirs) {
        dirs.Add({"joining", c.m_formatter, std::make_shared<JoiningDevice>(c.Root(), lockedFromOtherThread)});
    });
    c.Root().ChangeDirections([](LogDirections& dirs) { EXPECT_TRUE(dirs.Remove("joining")); });
    EXPECT_EQ(lockedFromOtherThread.load(), 1);
}

TEST(LogRoot, TrimmingAppliesToRecordsUnlessTheirTagSaysNo) {
    CapturedRoot c;
    std::wstring out = L"old";
    c.Root().TrimMsg(std::wstring(60, L'a'), out);
    EXPECT_EQ(out, std::wstring(60, L'a'));

    c.Root().SetTrimParam(TrimmLogMsgParam{5, 5});
    const Tag whole("Whole", 7, true);
    c.R().Add(TagInfo(), "{}", std::string(60, '*'));
    c.R().Add(whole, "{}", std::string(60, '*'));
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R|*****\n<-Cut 50 symbols->\n*****"));
    EXPECT_THAT(c.Lines("Whole"), ElementsAre("R|" + std::string(60, '*')));
    c.Root().SetTrimParam(std::nullopt);
    c.R().Add(TagInfo(), "{}", std::string(60, '*'));
    EXPECT_EQ(c.Lines("Info").back(), "R|" + std::string(60, '*'));
}

TEST(LogRoot, TheStatusTextShowsDirectionsTraceOnceAndNodes) {
    CapturedRoot c;
    Log node(c.R(), "S", CtorMode::Unique, ChildrenDetach::Forbid);
    EXPECT_EQ(c.Root().StatusText(),
              L"* Directions *\n"
              L"id 'capture'; formatter CaptureFormatter; device CaptureDevice\n"
              L"* TraceOnce *\n"
              L"\n"
              L"* Nodes *\n"
              L"R                    = 32]\n"
              L"    S                = 32]\n");
}

TEST(LogRoot, TheDefaultDirectionKeepsTheRecordsInMemory) {
    LogRoot root;
    root.RootNode().Add(TagInfo(), "kept");
    const std::string directions = root.DirectionsText();
    EXPECT_THAT(directions, testing::HasSubstr("id 'mem-store'; formatter FormatterCollector 'stored "));
    EXPECT_THAT(directions, testing::EndsWith(" record(s)'; device DevNull"));
}

TEST(LogRoot, ThreadsLogAndBuildTheTreeConcurrently) {
    CapturedRoot c;
    Log shared(c.R(), "Shared", CtorMode::Unique, ChildrenDetach::Forbid);
    const UserTag* tag = nullptr;
    struct TagWorker : UserTag {} worker;
    tag = &worker;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Log own(shared, "w", CtorMode::Generator, ChildrenDetach::Forbid);
                own.Add(*tag, "thread {} record {}", t, i);
                shared.Add(TagInfo(), L"{}", i);
                if (i % 10 == 0) shared.SetLevel(-1, false);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(c.Lines("Worker").size(), 200u);
    EXPECT_EQ(c.Lines("Info").size(), 200u);
    EXPECT_EQ(shared.DumpLevels(true), "Shared               = 32]");
}

}  // namespace

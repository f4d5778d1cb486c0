/*
 * Drives a log root and its nodes through capturing devices and checks what arrives, in which
 * order and on which thread's terms. A record goes from a node to the root, which hands it to each
 * direction's formatter and then to that direction's device. The test devices hook into that last
 * step to log again, throw, or replace the directions while a record is still being written. Most
 * tests clear the captured records after setting up, because changing the directions can itself
 * log a record. Tests that replace or drop the standard capture direction read the results from
 * their own devices instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "ObLogV2/ObLogTraceV2.h"
#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/DebugLogFile.h"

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
    // The hook runs for its own record too, so without this flag the device would answer every
    // write with another record.
    bool once = true;
    c.m_device->m_onWrite = [&](const std::wstring&) {
        if (!once) return;
        once = false;
        node.Add(TagWarning(), "from device");
    };
    const std::uint32_t before = c.Root().RecordCount();
    node.Add(TagInfo(), "first");
    // The nested record is queued and written before the outer Add returns, so the count has
    // already grown by two here.
    EXPECT_EQ(c.Root().RecordCount(), before + 2);
    EXPECT_THAT(c.All(), ElementsAre("R.Dev|Info|first", "R.Dev|Warning|from device [ObLog recursive call]"));
    EXPECT_THAT(c.m_device->m_lines, ElementsAre(L"first", L"from device [ObLog recursive call]"));
}

// A Warning or above is in the file when its writer goes on; lower levels may wait.
TEST(LogRoot, RecordsOfWarningAndAboveAreFlushedToEveryDevice) {
    CapturedRoot c;
    Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
    struct Case {
        const char* m_name;
        const Tag& m_tag;
        int m_flushes;
    };
    const Case cases[] = {
        {"Important", TagImportant(), 1}, {"Error", TagError(), 1},    {"Warning", TagWarning(), 1},
        {"LogInfo", TagLogInfo(), 0},     {"Info", TagInfo(), 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.m_name);
        const int before = c.m_device->m_flushes;
        // All cases share one device, so lines and flushes are compared with their values before
        // the record, not with absolute numbers.
        const std::size_t lines = c.m_device->m_lines.size();
        node.Add(tc.m_tag, "text");
        // Proves that the record was really written, so that zero flushes means a write without a
        // flush and not a record that was filtered out.
        ASSERT_EQ(c.m_device->m_lines.size(), lines + 1);
        EXPECT_EQ(c.m_device->m_flushes - before, tc.m_flushes);
    }
}

TEST(LogRoot, UpToThirtyTwoQueuedRecordsAreDrainedPerRecord) {
    CapturedRoot c;
    Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
    c.Clear();
    // Each write queues at most one more record: "first" queues the first "again", and so on until
    // the counter is used up. That makes 1 + 32 = 33 records, all drained within the single Add
    // below.
    int toQueue = 32;
    c.m_device->m_onWrite = [&](const std::wstring&) {
        if (toQueue-- > 0) node.Add(TagWarning(), "again");
    };
    node.Add(TagInfo(), "first");
    EXPECT_EQ(c.Records().size(), 33u);
}

TEST(LogRootDeathTest, ADeviceThatLogsOnEveryWriteStopsTheProcess) {
    // The statement runs in a child process. Its hook has no stop condition, so the queue never
    // runs empty and the root's bound on draining has to end the process; the exit code and the
    // failed condition on stderr are both checked.
    EXPECT_EXIT(
        {
            CapturedRoot c;
            Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
            c.m_device->m_onWrite = [&](const std::wstring&) { node.Add(TagWarning(), "again"); };
            node.Add(TagInfo(), "first");
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "maxCounter > 0");
}

// A formatter that fails while its flag is set.
class FailingFormatter : public CaptureFormatter {
public:
    // Keeps a reference, not a copy: the flag is read at each Format call, so a test can add the
    // direction while it works and make it fail later. The flag has to stay alive as long as
    // records are formatted.
    explicit FailingFormatter(const bool& failing) : m_failing(failing) {}
    std::wstring Format(const LogRecord& record) override {
        if (m_failing) throw std::runtime_error("formatter failed");
        return CaptureFormatter::Format(record);
    }

private:
    const bool& m_failing;
};

// Collects what the early debug log receives while it lives.
class DebugLogCapture {
public:
    // The line is stored before it is passed on, so it is kept even when the extra function logs
    // into the tree under test. The redirect holds this object's address, which is why the
    // destructor has to replace it.
    explicit DebugLogCapture(std::function<void(const std::wstring&)> also = nullptr) {
        Utils::DebugLogFile::SetRedirect([this, also](const std::wstring& line) {
            m_lines.push_back(line);
            if (also) also(line);
        });
    }
    // Installs a redirect that drops its lines; the one set by the constructor would go on writing
    // into the destroyed m_lines. The redirect in force before the constructor is not brought
    // back.
    ~DebugLogCapture() { Utils::DebugLogFile::SetRedirect([](const std::wstring&) {}); }

    std::vector<std::wstring> m_lines;
};

TEST(LogRoot, AFailingDirectionIsReportedOnceAndTheOthersKeepWriting) {
    const struct {
        const char* name;
        bool formatterThrows;
        // Null when the formatter is the part that fails; the device hook tests for that before
        // calling it.
        std::function<void()> deviceThrow;
        std::wstring report;
    } cases[] = {
        {"formatter", true, nullptr, L"Log direction 'bad' failed: std::runtime_error 'formatter failed'"},
        {"device", false, [] { throw std::runtime_error("device failed"); },
         L"Log direction 'bad' failed: std::runtime_error 'device failed'"},
        {"not a std::exception", false, [] { throw 42; }, L"Log direction 'bad' failed: unknown exception"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CapturedRoot c;
        // Stays false while the directions are added. The change announces itself through the new
        // directions, and a failure at that point would use up the single report before the debug
        // log is captured.
        bool failing = false;
        auto after = std::make_shared<CaptureDevice>();
        auto bad = std::make_shared<CaptureDevice>();
        bad->m_onWrite = [&](const std::wstring&) {
            if (failing && tc.deviceThrow) tc.deviceThrow();
        };
        auto badFormatter = tc.formatterThrows ? std::make_shared<FailingFormatter>(failing)
                                               : std::make_shared<CaptureFormatter>();
        c.Root().ChangeDirections([&](LogDirections& dirs) {
            dirs.Add({"bad", badFormatter, bad});
            // Stands behind the failing direction, while the standard capture device stands in
            // front of it, so the test sees both that earlier directions are unaffected and that
            // the exception does not cut the walk short.
            dirs.Add({"after", std::make_shared<CaptureFormatter>(), after});
        });
        c.Clear();
        after->m_lines.clear();
        DebugLogCapture debugLog;
        failing = true;
        for (const char* text : {"one", "two", "three"}) EXPECT_NO_THROW(c.R().Add(TagInfo(), text));
        EXPECT_THAT(c.m_device->m_lines, ElementsAre(L"one", L"two", L"three"));
        EXPECT_THAT(after->m_lines, ElementsAre(L"one", L"two", L"three"));
        // Three records fail in 'bad', but only the first failure produces a line.
        ASSERT_EQ(debugLog.m_lines.size(), 1u);
        EXPECT_EQ(debugLog.m_lines[0], tc.report + L"; its later failures are not reported");
    }
}

// As in the process, the early debug log writes into the same tree: the report is queued
// behind the record that failed, and its own failure in that direction is not reported again.
TEST(LogRoot, TheReportOfAFailingDirectionGoesThroughTheOtherDirections) {
    CapturedRoot c;
    Log node(c.R(), "Dev", CtorMode::Unique, ChildrenDetach::Forbid);
    bool failing = false;
    auto bad = std::make_shared<CaptureDevice>();
    bad->m_onWrite = [&](const std::wstring&) {
        if (failing) throw std::runtime_error("disk gone");
    };
    c.Root().ChangeDirections([&](LogDirections& dirs) { dirs.Add({"bad", c.m_formatter, bad}); });
    c.Clear();
    DebugLogCapture debugLog([&](const std::wstring& line) { node.Write(TagInfo(), line, 0); });
    failing = true;
    node.Add(TagInfo(), "first");
    node.Add(TagInfo(), "second");
    // The direction fails three times, for "first", for the report itself and for "second", and
    // still gives one line. Reporting the second failure would log yet another record, which would
    // fail in turn.
    EXPECT_EQ(debugLog.m_lines.size(), 1u);
    EXPECT_THAT(c.m_device->m_lines,
                ElementsAre(L"first",
                            L"Log direction 'bad' failed: std::runtime_error 'disk gone'; its later failures are not "
                            L"reported [ObLog recursive call]",
                            L"second"));
}

TEST(LogRoot, AFailingDirectionIsReportedAgainOnceItIsAddedAnew) {
    CapturedRoot c;
    auto bad = std::make_shared<CaptureDevice>();
    bad->m_onWrite = [](const std::wstring&) { throw std::runtime_error("full"); };
    DebugLogCapture debugLog;
    // The same id, formatter and device come back in the second round, so the right to one report
    // belongs to the added entry and not to its name or its device. Two rounds give two reports,
    // however many records fail in each.
    for (int round = 0; round < 2; ++round) {
        c.Root().ChangeDirections([&](LogDirections& dirs) {
            static_cast<void>(dirs.Remove("bad"));  // absent in the first round
            dirs.Add({"bad", c.m_formatter, bad});
        });
        c.R().Add(TagInfo(), "x");
        c.R().Add(TagInfo(), "y");
    }
    EXPECT_EQ(debugLog.m_lines.size(), 2u);
}

// Other exceptions from a device are swallowed and reported, but a failed assertion has to pass
// through that handling; otherwise a broken invariant in a device would shrink to a line in the
// debug log.
TEST(LogRoot, AnAssertionInsideADirectionStillReachesItsCatcher) {
    CapturedRoot c;
    c.m_device->m_onWrite = [](const std::wstring&) { ESS_ASSERT(1 + 1 == 3); };
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { c.R().Add(TagInfo(), "boom"); }), L"1 + 1 == 3");
    // With the hook gone, the next record must be written at once. A root still marked as busy
    // after the assertion would only queue it, and the last line would not be "after".
    c.m_device->m_onWrite = nullptr;
    c.R().Add(TagInfo(), "after");
    EXPECT_EQ(c.m_device->m_lines.back(), L"after");
}

// Takes UTF-8 lines as well as wide ones, and keeps them apart.
class Utf8Device : public CaptureDevice {
public:
    bool AcceptsUtf8() const override { return true; }
    // The view is only good during the call, so the line is copied into m_utf8.
    void WriteUtf8(std::string_view line) override {
        // Before the line is kept: whatever the hook does must not change it.
        if (m_beforeKeeping) m_beforeKeeping();
        m_utf8.emplace_back(line);
    }

    std::vector<std::string> m_utf8;
    // Runs while the line is still just a view of the caller's buffer. A nested record that reused
    // this buffer would therefore show up as a changed line in m_utf8.
    std::function<void()> m_beforeKeeping;
};

// A UTF-8 formatter that may run outside the lock: its mark, then the text.
class MarkFormatter : public CaptureFormatter {
public:
    explicit MarkFormatter(std::string mark) : m_mark(std::move(mark)) {}
    // Appends to the caller's string, and the true tells the caller that a UTF-8 line was made, so
    // the wide Format is not needed.
    bool FormatUtf8(const LogRecord& record, std::string& out) override {
        out += m_mark + Utils::WideToUtf8(record.Text());
        return true;
    }
    // Holds because FormatUtf8 touches only the constant mark, the record and the caller's own
    // string, so several threads can be in it at once. A formatter that keeps state between
    // records could not promise this.
    bool Utf8Reentrant() const override { return true; }

private:
    const std::string m_mark;
};

// Lines made before the lock belong to the directions in force when they are written: a
// switch while threads log sends every later record through the new formatter only, and
// no record is lost or written twice.
TEST(LogRoot, LinesMadeBeforeTheLockFollowADirectionChange) {
    CapturedRoot c;
    auto deviceA = std::make_shared<Utf8Device>();
    auto deviceB = std::make_shared<Utf8Device>();
    const auto use = [&](const char* mark, const std::shared_ptr<Utf8Device>& device) {
        c.Root().ChangeDirections([&](LogDirections& dirs) {
            // Clearing and adding happen in one edit, so no record can find the list empty. This
            // also removes the standard capture direction, which is why the results are read from
            // the two devices.
            dirs.Clear();
            dirs.Add({"only", std::make_shared<MarkFormatter>(mark), device});
        });
    };
    use("A:", deviceA);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                c.R().Add(TagInfo(), "r");
                // Counted after Add has returned, so once the threads are joined the number equals
                // the records that were handed over.
                ++written;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        use(round % 2 == 0 ? "B:" : "A:", round % 2 == 0 ? deviceB : deviceA);
        // Waits for 20 more records before the next switch, so each change falls into running
        // traffic. Over 200 rounds this makes at least 4000 records.
        const int target = written.load() + 20;
        while (written.load() < target) std::this_thread::yield();
    }
    stop = true;
    // The devices' vectors have no lock of their own, so they may be read only once no thread logs
    // any more.
    for (auto& th : threads) th.join();
    std::size_t records = 0;
    for (const auto& [device, mark] : {std::pair{deviceA, "A:r"}, std::pair{deviceB, "B:r"}}) {
        for (const std::string& line : device->m_utf8) {
            // The announcements of the switches pass through the same devices but are not part of
            // the count in written.
            if (line.rfind("A:Log directions switch", 0) == 0 || line.rfind("B:Log directions switch", 0) == 0) continue;
            // A line made by the old formatter before the lock and then given to the new device
            // would carry the wrong mark, for example "A:r" in deviceB.
            ASSERT_EQ(line, mark);
            ++records;
        }
    }
    EXPECT_EQ(records, static_cast<std::size_t>(written.load()));
}

TEST(LogRoot, ARecordADeviceLogsLeavesTheLineBeingWrittenAlone) {
    CapturedRoot c;
    auto device = std::make_shared<Utf8Device>();
    c.Root().ChangeDirections([&](LogDirections& dirs) {
        dirs.Clear();
        dirs.Add({"only", std::make_shared<MarkFormatter>(">"), device});
    });
    c.R().Add(TagInfo(), "warm-up");  // the thread now knows the directions
    device->m_utf8.clear();
    bool once = true;
    device->m_beforeKeeping = [&] {
        // The exchange gives the old value and clears the flag in one step: the first call goes
        // on, and the call for the nested record returns here.
        if (!std::exchange(once, false)) return;
        // Longer than the line being written, so building it in the same buffer would overwrite or
        // reallocate the bytes that the outer view points to.
        c.R().Add(TagWarning(), "a much longer record written by the device itself");
    };
    c.R().Add(TagInfo(), "first");
    EXPECT_THAT(device->m_utf8,
                ElementsAre(">first", ">a much longer record written by the device itself [ObLog recursive call]"));
}

TEST(LogRoot, AUtf8DeviceGetsUtf8LinesWhenItsFormatterHasThem) {
    CapturedRoot c;
    auto both = std::make_shared<Utf8Device>();
    auto wideOnly = std::make_shared<Utf8Device>();
    c.Root().ChangeDirections([&](LogDirections& dirs) {
        dirs.Add({"csv", CreateCsvFormatter(), both});
        dirs.Add({"capture-formatter", std::make_shared<CaptureFormatter>(), wideOnly});
    });
    // Adding the directions has already written to both devices; only the record below is to be
    // compared.
    both->m_utf8.clear();
    both->m_lines.clear();  // the header
    wideOnly->m_lines.clear();
    // The bytes C3 A9 are one character in UTF-8, U+00E9. The csv direction must pass them on
    // unchanged, while the wide line must hold the single decoded character.
    c.R().Add(TagInfo(), "caf\xC3\xA9");
    ASSERT_EQ(both->m_utf8.size(), 1u);
    EXPECT_THAT(both->m_utf8[0], testing::EndsWith("| [R] | [Info] |caf\xC3\xA9"));
    EXPECT_TRUE(both->m_lines.empty());
    EXPECT_TRUE(wideOnly->m_utf8.empty());
    EXPECT_THAT(wideOnly->m_lines, ElementsAre(L"caf\u00e9"));
}

TEST(LogRoot, ChangingDirectionsLogsOnlyAChangedSetOfDevices) {
    CapturedRoot c;
    auto second = std::make_shared<CaptureDevice>();
    // The info text appears in quotes behind the device's name in the announcement; a device
    // without one is listed by its name alone.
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
    // The edit empties the list before it throws, which would silence the root if it worked on the
    // directions in force. The exception still reaches the caller.
    EXPECT_THROW(c.Root().ChangeDirections([](LogDirections& dirs) {
        dirs.Clear();
        throw std::runtime_error("edit failed");
    }),
                 std::runtime_error);
    c.R().Add(TagInfo(), "still captured");
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R|still captured"));
    Testing::AssertionCatcher catcher;
    // A null function is a caller's error and stops at an assertion, whose condition is the text
    // compared here.
    EXPECT_EQ(catcher.Catch([&] { c.Root().ChangeDirections(nullptr); }), L"fn");
}

// A device whose destructor needs the root's lock from another thread, as a device that
// stops its own logging thread does.
class JoiningDevice : public CaptureDevice {
public:
    // The result is a reference to the test's variable because it is read after the device is
    // gone. The root must outlive the device, since the destructor uses its mutex.
    JoiningDevice(LogRoot& root, std::atomic<int>& result) : m_root(root), m_result(result) {}
    ~JoiningDevice() override {
        // The attempt comes from another thread, so a lock still held by the destroying thread
        // counts as taken. It is bounded, so a held lock gives 0 instead of a deadlock in join. A
        // result still at its starting -1 means the destructor never ran.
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

// A device that takes every direction away while it writes: the directions after it still
// get that record, and the devices go only after the record is written and the lock released.
TEST(LogRoot, ADeviceMayDropTheDirectionsWhileItWrites) {
    CapturedRoot c;
    std::atomic<int> lockedFromOtherThread{-1};
    auto dropping = std::make_shared<CaptureDevice>();
    auto last = std::make_shared<JoiningDevice>(c.Root(), lockedFromOtherThread);
    // Weak pointers let the test see when the devices are destroyed without keeping them alive.
    const std::weak_ptr<CaptureDevice> droppingGone = dropping;
    const std::weak_ptr<CaptureDevice> lastGone = last;
    c.Root().ChangeDirections([&](LogDirections& dirs) {
        dirs.Add({"dropping", std::make_shared<CaptureFormatter>(), dropping});
        dirs.Add({"last", std::make_shared<CaptureFormatter>(), last});
    });
    c.Clear();
    // Set only after the directions are added, because their announcement is also written to this
    // device and would trigger the hook too early.
    dropping->m_onWrite = [&](const std::wstring&) {
        c.Root().ChangeDirections([](LogDirections& dirs) { dirs.Clear(); });
        // The list is already empty here, but the walk in progress still needs the devices it
        // started with, so they have to be alive.
        EXPECT_FALSE(lastGone.expired());
    };
    bool lastWrote = false;
    last->m_onWrite = [&](const std::wstring&) { lastWrote = true; };
    // Gives up the test's own references, so that from here on only the directions keep the two
    // devices alive.
    dropping.reset();
    last.reset();
    c.R().Add(TagInfo(), "the last record");
    EXPECT_TRUE(lastWrote);
    EXPECT_TRUE(droppingGone.expired());
    EXPECT_TRUE(lastGone.expired());
    EXPECT_EQ(lockedFromOtherThread.load(), 1);
    // The capture device stands before the dropping one and had its record already. The switch
    // itself adds no line, because the new list has no device to take it.
    EXPECT_THAT(c.m_device->m_lines, ElementsAre(L"the last record"));
}

TEST(LogRoot, DevicesDroppedByADirectionChangeAreDestroyedAfterTheLockIsReleased) {
    CapturedRoot c;
    std::atomic<int> lockedFromOtherThread{-1};
    c.Root().ChangeDirections([&](LogDirections& dirs) {
        // The directions own the only reference, so removing the entry destroys the device.
        dirs.Add({"joining", c.m_formatter, std::make_shared<JoiningDevice>(c.Root(), lockedFromOtherThread)});
    });
    c.Root().ChangeDirections([](LogDirections& dirs) { EXPECT_TRUE(dirs.Remove("joining")); });
    // Already set when ChangeDirections returns, so the destructor ran within that call, but after
    // the lock was given up.
    EXPECT_EQ(lockedFromOtherThread.load(), 1);
}

TEST(LogRoot, TrimmingAppliesToRecordsUnlessTheirTagSaysNo) {
    CapturedRoot c;
    std::wstring out = L"old";
    // Without a trim parameter the text passes whole, and it replaces the old content of out
    // instead of being appended to it.
    c.Root().TrimMsg(std::wstring(60, L'a'), out);
    EXPECT_EQ(out, std::wstring(60, L'a'));

    // Keeps 5 characters at each end, so of 60 characters 60 - 5 - 5 = 50 are cut, which is the
    // number in the marker line.
    c.Root().SetTrimParam(TrimmLogMsgParam{5, 5});
    // The last argument exempts the tag's records from trimming, whatever the root's parameter
    // says.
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
    // A child is indented by four spaces, and the indent counts towards the padded name column, so
    // the values of both levels line up.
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
    // Only the text on both sides of the record count is compared, so the test does not depend on
    // how many records the root has stored.
    EXPECT_THAT(directions, testing::HasSubstr("id 'mem-store'; formatter FormatterCollector 'stored "));
    EXPECT_THAT(directions, testing::EndsWith(" record(s)'; device DevNull"));
}

TEST(LogRoot, ThreadsLogAndBuildTheTreeConcurrently) {
    CapturedRoot c;
    Log shared(c.R(), "Shared", CtorMode::Unique, ChildrenDetach::Forbid);
    const UserTag* tag = nullptr;
    // The tag's name in the records comes from the type name without its "Tag" prefix, so these
    // records are found under "Worker".
    struct TagWorker : UserTag {} worker;
    tag = &worker;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // All four threads create children of the same name under one parent at the same
                // time. Each child leaves the tree at the end of its turn.
                Log own(shared, "w", CtorMode::Generator, ChildrenDetach::Forbid);
                own.Add(*tag, "thread {} record {}", t, i);
                shared.Add(TagInfo(), L"{}", i);
                // Changes the shared node's level while others log through it. The mask -1 has
                // every bit set, so no record may be lost to it.
                if (i % 10 == 0) shared.SetLevel(-1, false);
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads with 50 turns each give 200 records per tag.
    EXPECT_EQ(c.Lines("Worker").size(), 200u);
    EXPECT_EQ(c.Lines("Info").size(), 200u);
    // No "w" is listed below the node, so every short-lived child has been removed.
    EXPECT_EQ(shared.DumpLevels(true), "Shared               = 32]");
}

}  // namespace

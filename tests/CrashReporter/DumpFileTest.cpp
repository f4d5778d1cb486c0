/*
 * Writes dumps of the running test process to a temporary folder and reads them back, so writer
 * and reader are checked as a pair on live threads. A dump is made either without a fault or with
 * a DumpFault whose registers the test sets itself, and FindThread then picks a thread out of the
 * parsed content. Other tests hand altered bytes straight to the parser, write into a missing
 * folder, and parse a memory map given as text.
 */
#include "CrashReporter/DumpFile.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/FaultContext.h"
#include "Support/TempDir.h"

namespace {

using namespace CrashReporter;

std::uint32_t OwnTid() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// A second thread that waits until the test ends.
class WaitingThread {
public:
    WaitingThread() {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_tid = OwnTid();
            m_changed.notify_all();
            // Waiting releases m_mutex, which lets the constructor wake and see m_tid. The thread
            // then stays in this wait, alive and with a stack to dump, until m_stop is set.
            m_changed.wait(lock, [this] { return m_stop; });
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        // The constructor returns only once the thread has stored its id, so a test cannot read 0
        // from Tid(). The predicate also covers a thread that notified before this wait began.
        m_changed.wait(lock, [this] { return m_tid != 0; });
    }
    ~WaitingThread() {
        {
            // Without the mutex the thread could find m_stop false, miss the notification and
            // sleep on, and join() would hang.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // Needs no lock, because m_tid is written once, before the constructor returns.
    std::uint32_t Tid() const { return m_tid; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint32_t m_tid = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// The result points into dump.m_threads, so it is valid only while the dump lives. It is null when
// no thread has this id.
const DumpThread* FindThread(const DumpContent& dump, std::uint32_t tid) {
    for (const DumpThread& thread : dump.m_threads) {
        if (thread.m_tid == tid) return &thread;
    }
    return nullptr;
}

TEST(DumpFile, HoldsEveryThreadWithRegistersAndStackAndTheMemoryMap) {
    Testing::TempDir temp;
    WaitingThread other;
    const std::filesystem::path path = temp / "crash.dmp";
    ASSERT_TRUE(WriteDumpFile(path, nullptr, false));

    std::string error;
    const std::optional<DumpContent> dump = ReadDumpFile(path, &error);
    ASSERT_TRUE(dump) << error;
    EXPECT_FALSE(dump->m_full);
    EXPECT_FALSE(dump->m_hasException);
    EXPECT_EQ(dump->m_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(dump->m_faultTid, OwnTid());
    EXPECT_NE(dump->m_memoryMap.find("[stack]"), std::string::npos);
    EXPECT_TRUE(dump->m_memory.empty());
    for (std::uint32_t tid : {OwnTid(), other.Tid()}) {
        const DumpThread* thread = FindThread(*dump, tid);
        ASSERT_NE(thread, nullptr) << tid;
        EXPECT_EQ(thread->m_registerCount, Dump::c_registerCount);
        EXPECT_NE(thread->m_flags & Dump::c_threadRegisters, 0u);
        EXPECT_FALSE(thread->m_stack.empty());
        // The stack starts just below the stack pointer (REG_RSP is 15).
        EXPECT_LE(thread->m_stackAddress, thread->m_registers[15]);
        EXPECT_GE(thread->m_stackAddress + thread->m_stack.size(), thread->m_registers[15]);
    }
}

TEST(DumpFile, FullDumpAddsWritableMemoryAndFaultStateComesFromTheContext) {
    Testing::TempDir temp;
    Platform::FaultContext context;
    context.m_registerCount = Platform::FaultContext::c_registerCount;
    // Each register gets its own value, so one stored at the wrong index shows: register 22 must
    // come back as 0x1000 + 22 = 0x1016.
    for (std::size_t i = 0; i < context.m_registers.size(); ++i) context.m_registers[i] = 0x1000 + i;
    volatile int local = 0;
    // Register 15 cannot keep its pattern value 0x100F, since the stack is looked up from it; the
    // address of a local lies on this thread's real stack.
    context.m_registers[15] = reinterpret_cast<std::uintptr_t>(&local);  // its stack pointer
    DumpFault fault;
    fault.m_tid = static_cast<pid_t>(OwnTid());
    fault.m_context = &context;
    fault.m_code = 0xC0000005;
    fault.m_address = 0x1234;
    const std::filesystem::path path = temp / "full.dmp";
    ASSERT_TRUE(WriteDumpFile(path, &fault, true));

    const std::optional<DumpContent> dump = ReadDumpFile(path, nullptr);
    ASSERT_TRUE(dump);
    EXPECT_TRUE(dump->m_full);
    EXPECT_TRUE(dump->m_hasException);
    EXPECT_EQ(dump->m_exceptionCode, 0xC0000005u);
    EXPECT_EQ(dump->m_exceptionAddress, 0x1234u);
    EXPECT_FALSE(dump->m_memory.empty());
    const DumpThread* thread = FindThread(*dump, OwnTid());
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(thread->m_flags & Dump::c_threadFaulting, 0u);
    EXPECT_EQ(thread->m_registers[0], 0x1000u);
    EXPECT_EQ(thread->m_registers[22], 0x1000u + 22);
}

// A stack overflow leaves the stack pointer below the stack: in its guard page, or in the gap
// below a stack that grows. The dump keeps the stack above it, from its bottom.
TEST(DumpFile, AnOverflowedThreadKeepsTheStackAboveItsStackPointer) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const bool guardPage : {true, false}) {
        SCOPED_TRACE(guardPage ? "in the guard page" : "in the gap below the stack");
        Testing::TempDir temp;
        auto* block =
            static_cast<char*>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(block, MAP_FAILED);
        // The lowest of the three pages becomes the guard page or the gap, and the two above it
        // act as the stack. With 4096-byte pages the stack covers offsets 4096 to 12287 of the
        // block.
        char* stack = block + page;
        for (std::size_t i = 0; i < 2 * page; ++i) stack[i] = static_cast<char>(i * 7 + 1);
        ASSERT_EQ(guardPage ? ::mprotect(block, page, PROT_NONE) : ::munmap(block, page), 0);

        Platform::FaultContext context;
        context.m_registerCount = Platform::FaultContext::c_registerCount;
        // This is 64 bytes below the stack's first byte, so it falls in the page just protected or
        // unmapped: offset 4032 of the block with 4096-byte pages.
        context.m_registers[15] = reinterpret_cast<std::uintptr_t>(stack) - 64;  // the stack pointer
        DumpFault fault;
        fault.m_tid = static_cast<pid_t>(OwnTid());
        fault.m_context = &context;
        fault.m_code = 0xC00000FD;
        ASSERT_TRUE(WriteDumpFile(temp / "overflow.dmp", &fault, false));

        const std::optional<DumpContent> dump = ReadDumpFile(temp / "overflow.dmp", nullptr);
        ASSERT_TRUE(dump);
        const DumpThread* thread = FindThread(*dump, OwnTid());
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(thread->m_stackAddress, reinterpret_cast<std::uintptr_t>(stack));
        EXPECT_GE(thread->m_stack.size(), 2 * page);  // a neighbouring mapping may follow
        EXPECT_TRUE(thread->m_stack.compare(0, 2 * page, stack, 2 * page) == 0);
        ::munmap(guardPage ? block : stack, guardPage ? 3 * page : 2 * page);
    }
}

TEST(DumpFile, DamagedDumpsAreRefused) {
    Testing::TempDir temp;
    const std::filesystem::path path = temp / "crash.dmp";
    ASSERT_TRUE(WriteDumpFile(path, nullptr, false));
    const std::string bytes = Testing::ReadBytes(path);
    // Each case damages the same good dump in one way and expects its own error text. The second
    // relies on the middle of the dump falling inside a record, and the third keeps the length and
    // replaces just the first four bytes.
    const struct {
        const char* m_what;
        std::string m_bytes;
        const char* m_error;
    } cases[] = {
        {"cut before the end record", bytes.substr(0, bytes.size() - 16), "truncated: no end record"},
        {"cut inside a record", bytes.substr(0, bytes.size() / 2), "truncated record"},
        {"another format", "MDMP" + bytes.substr(4), "not a dump"},
        {"bytes after the end", bytes + "x", "bytes after the end record"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseDump(c.m_bytes, &error)) << c.m_what;
        EXPECT_EQ(error, c.m_error) << c.m_what;
    }
}

TEST(DumpFile, ADumpThatCannotBeWrittenLeavesNoFile) {
    Testing::TempDir temp;
    EXPECT_FALSE(WriteDumpFile(temp / "missing" / "crash.dmp", nullptr, false));
    // Checking the folder covers the file too: the failed write must not have created the parent
    // on its way.
    EXPECT_FALSE(std::filesystem::exists(temp / "missing"));
}

TEST(MemoryMap, LinesOfTheKernelsFormat) {
    // The line that is no mapping is skipped without failing the rest, so three lines give two
    // regions. The padding before "[stack]" must not end up in its path.
    const std::vector<MapRegion> regions = ParseMemoryMap(
        "55d0a0000000-55d0a0021000 r-xp 00000000 08:01 123  /usr/bin/x\n"
        "7ffd1000-7ffd3000 rw-p 00000000 00:00 0                          [stack]\n"
        "garbage\n");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].m_begin, 0x55d0a0000000u);
    EXPECT_EQ(regions[0].m_end, 0x55d0a0021000u);
    EXPECT_EQ(regions[0].m_perms, "r-xp");
    EXPECT_EQ(regions[0].m_path, "/usr/bin/x");
    EXPECT_EQ(regions[1].m_path, "[stack]");
}

}  // namespace

#include "CrashReporter/Hooking/ApiHook.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "CrashReporter/ThreadParker.h"

namespace {

using namespace CrashReporter;

// Pages of our own for hand-made code: three, so that code in the middle one has room
// before and after it. Filled with int3.
class CodePages {
public:
    CodePages() {
        m_base = static_cast<std::uint8_t*>(::mmap(nullptr, c_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (m_base == MAP_FAILED) m_base = nullptr;
        else std::memset(m_base, 0xCC, c_size);
    }
    ~CodePages() {
        if (m_base != nullptr) ::munmap(m_base, c_size);
    }
    CodePages(const CodePages&) = delete;
    CodePages& operator=(const CodePages&) = delete;

    std::uint8_t* At(std::size_t offset) const { return m_base + 4096 + offset; }
    std::uint8_t* Put(std::size_t offset, std::initializer_list<std::uint8_t> bytes) const {
        std::uint8_t* at = At(offset);
        std::copy(bytes.begin(), bytes.end(), at);
        return at;
    }
    static void PutRel32(std::uint8_t* at, const void* from, const void* to) {
        const auto rel = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(to) - static_cast<const std::uint8_t*>(from));
        std::memcpy(at, &rel, 4);
    }

private:
    static constexpr std::size_t c_size = 3 * 4096;
    std::uint8_t* m_base = nullptr;
};

using Fn = std::uint64_t (*)();

Fn AsFn(void* p) { return reinterpret_cast<Fn>(p); }

std::uint64_t Read64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

void Initialise() {
    const HookStatus status = HookInitialize();
    ASSERT_TRUE(status == HookStatus::Ok || status == HookStatus::AlreadyInitialised);
}

// mov rax, 7; ret: the detour of every test.
std::uint8_t* PutDetour(const CodePages& pages) { return pages.Put(0x700, {0x48, 0xC7, 0xC0, 0x07, 0, 0, 0, 0xC3}); }

// Declared first: it needs the engine not yet initialised (each test runs in a process of its own).
TEST(ApiHook, StatusesOfEachOperation) {
    CodePages pages;
    std::uint8_t* target = pages.Put(0x100, {0xB8, 0x01, 0, 0, 0, 0xC3});  // mov eax, 1; ret
    std::uint8_t* detour = PutDetour(pages);
    EXPECT_EQ(HookCreate(target, detour, nullptr), HookStatus::NotInitialised);
    EXPECT_EQ(HookEnable(target), HookStatus::NotInitialised);
    EXPECT_EQ(HookInitialize(), HookStatus::Ok);
    EXPECT_EQ(HookInitialize(), HookStatus::AlreadyInitialised);

    EXPECT_EQ(HookEnable(target), HookStatus::HookMissing);
    EXPECT_EQ(HookCreate(target, detour, nullptr), HookStatus::Ok);
    EXPECT_EQ(HookCreate(target, detour, nullptr), HookStatus::HookExists);
    EXPECT_EQ(HookEnable(target), HookStatus::Ok);
    EXPECT_EQ(HookEnable(target), HookStatus::AlreadyEnabled);

    std::vector<std::uint8_t> data(64, 0xC3);  // readable, not executable
    EXPECT_EQ(HookCreate(data.data(), detour, nullptr), HookStatus::NotExecutable);
    EXPECT_EQ(HookCreate(pages.At(0x200), data.data(), nullptr), HookStatus::NotExecutable);
}

TEST(ApiHook, RipRelativeLoadInTheTrampolineReadsTheSamePlace) {
    Initialise();
    CodePages pages;
    std::uint8_t* data = pages.At(0x800);
    const std::uint64_t value = 0x1122334455667788;
    std::memcpy(data, &value, 8);
    std::uint8_t* target = pages.Put(0x100, {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3});  // mov rax, [rip+d]; ret
    CodePages::PutRel32(target + 3, target + 7, data);
    ASSERT_EQ(AsFn(target)(), value);

    void* callThrough = nullptr;
    ASSERT_EQ(HookCreate(target, PutDetour(pages), &callThrough), HookStatus::Ok);
    auto* trampoline = static_cast<std::uint8_t*>(callThrough);
    std::int32_t displacement = 0;
    std::memcpy(&displacement, trampoline + 3, 4);
    EXPECT_EQ(trampoline + 7 + displacement, data);
    // then the jump back to the target's ret
    EXPECT_EQ(trampoline[7], 0xFF);
    EXPECT_EQ(trampoline[8], 0x25);
    EXPECT_EQ(Read64(trampoline + 13), reinterpret_cast<std::uint64_t>(target + 7));

    ASSERT_EQ(HookEnable(target), HookStatus::Ok);
    EXPECT_EQ(AsFn(target)(), 7u);
    EXPECT_EQ(AsFn(callThrough)(), value);
}

TEST(ApiHook, RelativeCallBecomesAnAbsoluteCallFollowedByAJumpBack) {
    Initialise();
    CodePages pages;
    std::uint8_t* helper = pages.Put(0x300, {0xB8, 0x05, 0, 0, 0, 0xC3});                // mov eax, 5; ret
    std::uint8_t* target = pages.Put(0x100, {0xE8, 0, 0, 0, 0, 0xFF, 0xC0, 0xC3});        // call helper; inc eax; ret
    CodePages::PutRel32(target + 1, target + 5, helper);
    ASSERT_EQ(static_cast<std::uint32_t>(AsFn(target)()), 6u);

    void* callThrough = nullptr;
    ASSERT_EQ(HookCreate(target, PutDetour(pages), &callThrough), HookStatus::Ok);
    const auto* t = static_cast<const std::uint8_t*>(callThrough);
    const std::uint8_t absoluteCall[] = {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08};
    EXPECT_EQ(std::memcmp(t, absoluteCall, 8), 0);
    EXPECT_EQ(Read64(t + 8), reinterpret_cast<std::uint64_t>(helper));
    EXPECT_EQ(t[16], 0xFF);
    EXPECT_EQ(t[17], 0x25);
    EXPECT_EQ(Read64(t + 22), reinterpret_cast<std::uint64_t>(target + 5));

    ASSERT_EQ(HookEnable(target), HookStatus::Ok);
    EXPECT_EQ(AsFn(target)(), 7u);
    EXPECT_EQ(static_cast<std::uint32_t>(AsFn(callThrough)()), 6u);
}

TEST(ApiHook, ShortFunctionFollowedByCodeIsPatchedAboveIt) {
    Initialise();
    CodePages pages;
    pages.Put(0x100 - 5, {0x90, 0x90, 0x90, 0x90, 0x90});
    std::uint8_t* target = pages.Put(0x100, {0x31, 0xC0, 0xC3, 0xB8, 0x01, 0, 0, 0, 0xC3});  // xor eax, eax; ret; next code
    void* callThrough = nullptr;
    ASSERT_EQ(HookCreate(target, PutDetour(pages), &callThrough), HookStatus::Ok);
    ASSERT_EQ(HookEnable(target), HookStatus::Ok);

    EXPECT_EQ(target[0], 0xEB);
    EXPECT_EQ(target[1], 0xF9);
    EXPECT_EQ(target[2], 0xC3);  // the rest of the function is untouched
    EXPECT_EQ(target[3], 0xB8);
    EXPECT_EQ(target[-5], 0xE9);
    std::int32_t rel = 0;
    std::memcpy(&rel, target - 4, 4);
    const std::uint8_t* relay = target + rel;
    EXPECT_EQ(relay[0], 0xFF);  // the absolute jump to the detour
    EXPECT_EQ(AsFn(target)(), 7u);
    EXPECT_EQ(static_cast<std::uint32_t>(AsFn(callThrough)()), 0u);
}

TEST(ApiHook, ShortFunctionFollowedByFillerIsPatchedInPlace) {
    Initialise();
    CodePages pages;
    pages.Put(0x100 - 5, {0x90, 0x90, 0x90, 0x90, 0x90});
    std::uint8_t* target = pages.Put(0x100, {0x31, 0xC0, 0xC3, 0xCC, 0xCC});
    ASSERT_EQ(HookCreate(target, PutDetour(pages), nullptr), HookStatus::Ok);
    ASSERT_EQ(HookEnable(target), HookStatus::Ok);
    EXPECT_EQ(target[0], 0xE9);
    EXPECT_EQ(target[-5], 0x90);  // nothing above it was touched
    EXPECT_EQ(AsFn(target)(), 7u);
}

TEST(ApiHook, TargetsThatCannotBeMovedAreRefused) {
    Initialise();
    CodePages pages;
    std::uint8_t* detour = PutDetour(pages);
    const struct {
        const char* m_what;
        std::size_t m_offset;
        std::initializer_list<std::uint8_t> m_code;
    } cases[] = {
        {"loop to outside the patch", 0x100, {0xE2, 0x40, 0x90, 0x90, 0x90, 0xC3}},
        {"jrcxz to outside the patch", 0x180, {0xE3, 0x40, 0x90, 0x90, 0x90, 0xC3}},
        {"an undecodable first instruction", 0x200, {0x06, 0x90, 0x90, 0x90, 0x90, 0xC3}},
        {"a one-byte function between code", 0x280, {0xC3, 0x55, 0x55, 0x55, 0x55}},
    };
    for (const auto& c : cases) {
        std::uint8_t* target = pages.At(c.m_offset);
        std::copy(c.m_code.begin(), c.m_code.end(), target);
        EXPECT_EQ(HookCreate(target, detour, nullptr), HookStatus::CannotRelocate) << c.m_what;
    }
}

TEST(ApiHook, ConditionalJumpOutOfThePatchGetsAnInvertedLongForm) {
    Initialise();
    CodePages pages;
    // test edi, edi; jz +0x40 (to "mov eax, 2; ret"); mov eax, 1; ret
    std::uint8_t* target = pages.Put(0x100, {0x85, 0xFF, 0x74, 0x40, 0xB8, 0x01, 0, 0, 0, 0xC3});
    pages.Put(0x100 + 4 + 0x40, {0xB8, 0x02, 0, 0, 0, 0xC3});
    void* callThrough = nullptr;
    ASSERT_EQ(HookCreate(target, PutDetour(pages), &callThrough), HookStatus::Ok);
    const auto* t = static_cast<const std::uint8_t*>(callThrough);
    EXPECT_EQ(t[2], 0x75);  // jnz over the absolute jump
    EXPECT_EQ(t[3], 0x0E);
    auto withArgument = reinterpret_cast<std::uint32_t (*)(int)>(callThrough);
    EXPECT_EQ(withArgument(0), 2u);
    EXPECT_EQ(withArgument(5), 1u);
}

TEST(ApiHook, TheThirtyThirdHookDoublesTheTable) {
    Initialise();
    CodePages pages;
    std::uint8_t* detour = PutDetour(pages);
    for (std::size_t i = 0; i < 33; ++i) {
        std::uint8_t* target = pages.Put(0x10 * i, {0xB8, static_cast<std::uint8_t>(i), 0, 0, 0, 0xC3});
        ASSERT_EQ(HookCreate(target, detour, nullptr), HookStatus::Ok) << i;
        EXPECT_EQ(details::HookTableCapacity(), i < 32 ? 32u : 64u) << i;
    }
}

TEST(ApiHook, TrampolineSlotsLieWithinReachOfTheTarget) {
    Initialise();
    CodePages pages;
    std::uint8_t* target = pages.At(0);
    std::vector<std::uint8_t*> slots;
    for (int i = 0; i < 70; ++i) {  // more than one block holds
        std::uint8_t* slot = details::AllocTrampolineSlot(target);
        ASSERT_NE(slot, nullptr);
        const std::int64_t distance = slot - target;
        EXPECT_LT(std::llabs(distance), 0x40000000LL);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 64, 0u);
        slots.push_back(slot);
    }
    for (std::uint8_t* slot : slots) details::FreeTrampolineSlot(slot);
}

TEST(ApiHook, AThreadStoppedOnAMovedInstructionContinuesInTheTrampoline) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime delays the parking signal until the spinning thread makes
    // a call it intercepts, which this thread never does.
    GTEST_SKIP() << "the parking signal is not delivered to a spinning thread under ThreadSanitizer";
#endif
    Initialise();
    CodePages pages;
    // jmp $ (spins on itself); nop x3; ret
    std::uint8_t* target = pages.Put(0x100, {0xEB, 0xFE, 0x90, 0x90, 0x90, 0xC3});
    std::atomic<pid_t> spinner{0};
    std::thread thread([&] {
        spinner.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        AsFn(target)();
    });
    while (spinner.load() == 0) std::this_thread::yield();

    void* callThrough = nullptr;
    ASSERT_EQ(HookCreate(target, PutDetour(pages), &callThrough), HookStatus::Ok);
    auto* trampoline = static_cast<std::uint8_t*>(callThrough);
    // The thread may still be on its way into the spin; enable once it is there.
    for (bool there = false; !there;) {
        ThreadParker parker;
        for (std::size_t i = 0; i < parker.Count(); ++i) {
            if (parker.At(i).m_tid == spinner.load()) there = parker.At(i).Pc() == reinterpret_cast<std::uint64_t>(target);
        }
    }
    ASSERT_EQ(HookEnable(target), HookStatus::Ok);
    {
        ThreadParker parker;
        bool found = false;
        for (std::size_t i = 0; i < parker.Count(); ++i) {
            if (parker.At(i).m_tid != spinner.load()) continue;
            found = true;
            EXPECT_EQ(parker.At(i).Pc(), reinterpret_cast<std::uint64_t>(trampoline));
        }
        EXPECT_TRUE(found);
    }
    // Let it go: the spin's jump in the trampoline gets a displacement of 0, so it goes on
    // through the copied nops and the trampoline's way back to the "ret". One byte, so the
    // spinning thread sees the old jump or the new one; rewriting the jump's two bytes
    // one after the other let it run "EB C3", a jump 61 bytes back, now and then.
    __atomic_store_n(&trampoline[1], static_cast<std::uint8_t>(0x00), __ATOMIC_SEQ_CST);
    thread.join();
}

}  // namespace

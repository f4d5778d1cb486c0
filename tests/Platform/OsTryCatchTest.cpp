#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/FaultSignals.h"
#include "Platform/OsTryCatch.h"
#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

std::unique_ptr<Utils::ExceptionInfo> Guarded(const std::function<void()>& fn, Platform::OsTryCatchType type) {
    Utils::ExecuterWrapper<const std::function<void()>> work(fn);
    return Platform::OsTryCatch(work, type);
}

std::string Description(const std::unique_ptr<Utils::ExceptionInfo>& info) {
    return info ? Utils::WideToUtf8(info->m_sysDescription) : std::string("<null>");
}

// The faults. Each keeps its own frame and hides the fault from the optimiser and from
// the undefined-behaviour checks, which would otherwise report it first.
__attribute__((noinline, no_sanitize("null"))) void ReadThroughNull() {
    volatile int* p = nullptr;
    asm volatile("" : "+r"(p));
    [[maybe_unused]] int value = *p;
}

__attribute__((noinline)) void WriteToReadOnlyPage(void* page) {
    volatile char* p = static_cast<char*>(page);
    *p = 1;
}

__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void DivideByZero() {
    volatile int zero = 0;
    volatile int result = 10 / zero;
    (void)result;
}

__attribute__((noinline)) void IllegalInstruction() { __builtin_trap(); }

alignas(16) char g_notCode[16] = {};

__attribute__((noinline)) void RunData() {
    void (*fn)() = reinterpret_cast<void (*)()>(static_cast<void*>(g_notCode));
    asm volatile("" : "+r"(fn));
    fn();
    asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
}

// Two faults written by hand, so that their frames are exactly as described. The first sets up
// its frame, says so in its unwind information, then points its frame pointer at nothing: an
// unwinder that trusts either reads there. The second has no frame of its own at all.
extern "C" void vdiTestBrokenChainFault();
extern "C" void vdiTestFramelessFault();
asm(R"(
    .pushsection .text
    .p2align 4
    .type vdiTestBrokenChainFault, @function
vdiTestBrokenChainFault:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq $0x10, %rbp
    movl $0, 0
    ud2
    .cfi_endproc
    .size vdiTestBrokenChainFault, .-vdiTestBrokenChainFault

    .p2align 4
    .type vdiTestFramelessFault, @function
vdiTestFramelessFault:
    movl $0, 0
    ud2
    .size vdiTestFramelessFault, .-vdiTestFramelessFault
    .popsection
)");

__attribute__((noinline)) void CallFrameless() {
    vdiTestFramelessFault();
    asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
}

__attribute__((noinline)) int Recurse(int depth) {
    if (depth < 0) return 0;
    volatile char block[512];
    block[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + block[0];
}

TEST(OsTryCatch, WorkThatEndsNormallyGivesNothing) {
    for (auto type : {Platform::enOsTCTRegular, Platform::enOsTCTDefault, Platform::enOsTCTAllWindows}) {
        int runs = 0;
        EXPECT_EQ(Guarded([&] { ++runs; }, type), nullptr);
        EXPECT_EQ(runs, 1);
    }
}

TEST(OsTryCatch, ThrownObjectsAreDescribedUnderEveryType) {
    for (auto type : {Platform::enOsTCTRegular, Platform::enOsTCTDefault, Platform::enOsTCTAllWindows}) {
        const auto ess = Guarded([] { ESS_THROW(ESS::Exception, "work failed"); }, type);
        ASSERT_NE(ess, nullptr);
        EXPECT_THAT(Description(ess), MatchesRegex("Windows Exception EXCEPTION_MS_CPP \\(0xe06d7363\\) at 0x[0-9A-F]{16}"));
        EXPECT_EQ(ess->m_typeName, typeid(ESS::Exception).name());
        EXPECT_THAT(Utils::WideToUtf8(ess->m_infoText), StartsWith("Exception \n>>>\nwork failed\n<<<\n"));

        const auto standard = Guarded([] { throw std::logic_error("bad"); }, type);
        ASSERT_NE(standard, nullptr);
        EXPECT_EQ(standard->m_typeName, typeid(std::logic_error).name());
        EXPECT_EQ(standard->m_infoText, L"bad");
        EXPECT_THAT(Utils::WideToUtf8(standard->ToString()), HasSubstr("; Exception type 'std::logic_error' info 'bad'"));
    }
}

TEST(OsTryCatch, AnUnknownTypeFailsBeforeTheWorkRuns) {
    Testing::AssertionCatcher catcher;
    int runs = 0;
    const std::optional<std::wstring> text =
        catcher.Catch([&] { Guarded([&] { ++runs; }, static_cast<Platform::OsTryCatchType>(3)); });
    EXPECT_EQ(text, L"( ( catchType == enOsTCTRegular ) || ( catchType == enOsTCTAllWindows ) ) && \"Incorrect catch type\"");
    EXPECT_EQ(runs, 0);
}

TEST(OsTryCatch, AReadThroughNullIsAnAccessViolationAndTheCallerGoesOn) {
    const auto info = Guarded(ReadThroughNull, Platform::enOsTCTAllWindows);
    ASSERT_NE(info, nullptr);
    EXPECT_THAT(Description(info), MatchesRegex("Windows Exception EXCEPTION_ACCESS_VIOLATION \\(0xc0000005\\) at "
                                                "0x[0-9A-F]{16}; read 0x0000000000000000"));
    EXPECT_THAT(info->m_stackText, StartsWith("(anonymous namespace)::ReadThroughNull\n"));
    EXPECT_THAT(info->m_stackText, HasSubstr("\nPlatform::OsTryCatch\n"));
    EXPECT_EQ(info->m_typeName, "");

    // The thread takes faults again afterwards (the signal is unblocked by the jump back).
    EXPECT_NE(Guarded(ReadThroughNull, Platform::enOsTCTAllWindows), nullptr);
}

TEST(OsTryCatch, FaultsAreNamedByKind) {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    void* page = ::mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    char pageText[32];
    std::snprintf(pageText, sizeof pageText, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(page)));
    char dataText[32];
    std::snprintf(dataText, sizeof dataText, "0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(g_notCode)));

    const struct {
        std::function<void()> fault;
        std::string description;
        const char* function;
    } cases[] = {
        {[page] { WriteToReadOnlyPage(page); }, "EXCEPTION_ACCESS_VIOLATION \\(0xc0000005\\) at 0x[0-9A-F]{16}; write " + std::string(pageText),
         "WriteToReadOnlyPage"},
        {DivideByZero, "EXCEPTION_INT_DIVIDE_BY_ZERO \\(0xc0000094\\) at 0x[0-9A-F]{16}", "DivideByZero"},
        {IllegalInstruction, "EXCEPTION_ILLEGAL_INSTRUCTION \\(0xc000001d\\) at 0x[0-9A-F]{16}", "IllegalInstruction"},
        {RunData, "EXCEPTION_ACCESS_VIOLATION \\(0xc0000005\\) at 0x[0-9A-F]{16}; DEP " + std::string(dataText), "RunData"},
    };
    for (const auto& c : cases) {
        const auto info = Guarded(c.fault, Platform::enOsTCTAllWindows);
        ASSERT_NE(info, nullptr) << c.function;
        EXPECT_THAT(Description(info), MatchesRegex("Windows Exception " + c.description)) << c.function;
        EXPECT_THAT(info->m_stackText, HasSubstr(c.function));
    }
    ::munmap(page, static_cast<std::size_t>(pageSize));
}

// The fault handler walks the saved frame pointers, each checked before it is read: a broken
// chain ends the walk instead of faulting inside the handler (which would end the process),
// and a caller whose callee had set up no frame is still named.
TEST(OsTryCatch, TheStackAtAFaultSurvivesABrokenChainAndFindsTheCallerOfFramelessCode) {
    const struct {
        void (*fault)();
        const char* stack;  // how the stack text begins
    } cases[] = {
        {vdiTestBrokenChainFault, "vdiTestBrokenChainFault"},
        {CallFrameless, "vdiTestFramelessFault\n(anonymous namespace)::CallFrameless\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack);
        const auto info = Guarded(c.fault, Platform::enOsTCTAllWindows);
        ASSERT_NE(info, nullptr);
        EXPECT_THAT(Description(info), HasSubstr("EXCEPTION_ACCESS_VIOLATION"));
        EXPECT_THAT(info->m_stackText, StartsWith(c.stack));
    }
}

TEST(OsTryCatch, AStackOverflowIsTakenOnTheAlternateStack) {
    struct Result {
        std::string description;
        std::string stack;
    } result;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        auto* out = static_cast<Result*>(arg);
        const auto info = Guarded([] { Recurse(0); }, Platform::enOsTCTAllWindows);
        out->description = Description(info);
        if (info) out->stack = info->m_stackText.substr(0, 2000);
        return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attr, body, &result), 0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attr);
    EXPECT_THAT(result.description,
                MatchesRegex("Windows Exception EXCEPTION_STACK_OVERFLOW \\(0xc00000fd\\) at 0x[0-9A-F]{16}"));
    EXPECT_THAT(result.stack, HasSubstr("(anonymous namespace)::Recurse\n(anonymous namespace)::Recurse\n"));
}

TEST(OsTryCatch, NestedCallsGiveTheFaultToTheInnermostThatTakesFaults) {
    // An inner regular call does not take the fault: the outer one does, and the inner
    // call never returns.
    bool innerReturned = false;
    const auto outer = Guarded(
        [&] {
            Guarded(ReadThroughNull, Platform::enOsTCTRegular);
            innerReturned = true;
        },
        Platform::enOsTCTAllWindows);
    EXPECT_FALSE(innerReturned);
    EXPECT_THAT(Description(outer), HasSubstr("EXCEPTION_ACCESS_VIOLATION"));

    // An inner call that takes faults keeps the outer one out of it.
    std::string innerDescription;
    const auto quiet = Guarded([&] { innerDescription = Description(Guarded(ReadThroughNull, Platform::enOsTCTAllWindows)); },
                               Platform::enOsTCTAllWindows);
    EXPECT_EQ(quiet, nullptr);
    EXPECT_THAT(innerDescription, HasSubstr("EXCEPTION_ACCESS_VIOLATION"));

    // An object thrown out of an inner call leaves the outer one in charge of faults.
    const auto afterThrow = Guarded(
        [] {
            Guarded([] { throw 1; }, Platform::enOsTCTAllWindows);
            ReadThroughNull();
        },
        Platform::enOsTCTAllWindows);
    EXPECT_THAT(Description(afterThrow), HasSubstr("EXCEPTION_ACCESS_VIOLATION"));
}

using OsTryCatchDeathTest = testing::Test;

TEST_F(OsTryCatchDeathTest, ARegularCallLetsAFaultGoOn) {
    for (auto type : {Platform::enOsTCTRegular, Platform::enOsTCTDefault}) {
        EXPECT_DEATH(Guarded(ReadThroughNull, type), "");
    }
}

TEST_F(OsTryCatchDeathTest, AFaultOutsideAnyCallEndsTheProcessAfterTheUnhandledFilter) {
    EXPECT_DEATH(
        {
            Guarded([] {}, Platform::enOsTCTAllWindows);  // the handlers are in place
            WinExcept::SetUnhandledFaultFilter([](const WinExcept::ExceptionPointers& ep) {
                if (ep.m_record.m_code == WinExcept::Code::AccessViolation && ep.m_context != nullptr) {
                    const char text[] = "unhandled access violation\n";
                    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text, sizeof text - 1);
                }
            });
            ReadThroughNull();
        },
        "unhandled access violation");
}

TEST_F(OsTryCatchDeathTest, ASignalSentToTheProcessIsNoFault) {
    EXPECT_DEATH(Guarded([] { ::raise(SIGSEGV); }, Platform::enOsTCTAllWindows), "");
}

}  // namespace

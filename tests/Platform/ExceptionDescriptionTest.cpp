/*
 * Checks how Linux faults and C++ throws are turned into Windows-style exception records and how
 * those records are put into words. Signal facts go through RecordFromSignal, with IsStackOverflow
 * tested apart on bare addresses. For the descriptions, Fault fills a record by hand and Thrown
 * captures a real throw. Both yield ExceptionPointers, which GetSysExceptionInfo, ExceptionCast,
 * the type name functions and PrintExceptionFilter then read. The difference that runs through the
 * tests is that a fault carries an address and parameters but no object, while a throw carries an
 * object with a type and perhaps a text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>

#include "ESS/Raise.h"
#include "Platform/FaultContext.h"
#include "Platform/LinuxImpl/ExceptionCast.h"
#include "Platform/LinuxImpl/ExceptionCodeTable.h"
#include "Platform/LinuxImpl/SignalRecord.h"
#include "Platform/LinuxImpl/SysExceptionInfo.h"
#include "Platform/TypeName.h"
#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"

namespace {

using testing::ElementsAre;
using testing::StartsWith;
using namespace WinExcept;

// The regular expression and prefix matchers below work on narrow strings, so wide descriptions
// are converted to UTF-8 before they are compared.
std::string Narrow(const std::wstring& text) { return Utils::WideToUtf8(text); }

// The pointers of whatever fn throws.
template <class Fn>
ExceptionPointers Thrown(Fn fn) {
    try {
        fn();
    } catch (...) {
        // The call has to stand inside the handler, where the thrown object is the current
        // exception. The tests go on to read the object through the result after the handler has
        // ended, so the result must keep it reachable.
        return CurrentExceptionPointers();
    }
    // Reached only when fn returns normally. The failure is recorded without ending the test, and
    // the caller goes on with empty pointers.
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// Builds the pointers of a hardware fault by hand: code, address and parameters are set, and no
// thrown object is attached. Tests that need a stack add the context themselves.
ExceptionPointers Fault(std::uint32_t code, std::uint64_t address, std::initializer_list<std::uint64_t> params) {
    ExceptionPointers ep;
    ep.m_record.m_code = code;
    ep.m_record.m_address = address;
    // The count doubles as the next free index, so it must start at zero and the list must fit
    // m_params. For {1, 0} this leaves m_params[0] = 1, m_params[1] = 0 and a count of 2.
    for (std::uint64_t p : params) ep.m_record.m_params[ep.m_record.m_paramCount++] = p;
    return ep;
}

TEST(SignalRecord, FaultSignalsBecomeTheWindowsRecords) {
    const std::uint64_t addr = 0x1234;
    const std::uint64_t pc = 0x401000;
    // Each row holds the signal, its si_code, the data address, the program counter, the page
    // fault error bits and the stack overflow flag, then the record expected. In the x86 error
    // bits 0x2 means a write and 0x10 an instruction fetch: 0x7 gives Write, 0x15 gives Execute,
    // and 0x4 has neither and gives Read. A SIGSEGV sent with SI_KERNEL has no usable address, so
    // a read of all ones is expected. A signal with no counterpart keeps its number in the low
    // bits of 0xE0000000.
    const struct {
        SignalFacts facts;
        std::uint32_t code;
        std::uint32_t params;
        std::uint64_t kind;
        std::uint64_t address;
    } cases[] = {
        {{SIGSEGV, SEGV_MAPERR, addr, pc, 0x4, false}, Code::AccessViolation, 2, AccessKind::Read, addr},
        {{SIGSEGV, SEGV_ACCERR, addr, pc, 0x7, false}, Code::AccessViolation, 2, AccessKind::Write, addr},
        {{SIGSEGV, SEGV_ACCERR, addr, pc, 0x15, false}, Code::AccessViolation, 2, AccessKind::Execute, addr},
        {{SIGSEGV, SI_KERNEL, 0, pc, 0, false}, Code::AccessViolation, 2, AccessKind::Read, ~std::uint64_t{0}},
        {{SIGSEGV, SEGV_MAPERR, addr, pc, 0x6, true}, Code::StackOverflow, 2, AccessKind::Write, addr},
        {{SIGBUS, BUS_ADRALN, addr, pc, 0, false}, Code::DatatypeMisalignment, 0, 0, 0},
        {{SIGBUS, BUS_ADRERR, addr, pc, 0x4, false}, Code::InPageError, 2, AccessKind::Read, addr},
        {{SIGFPE, FPE_INTDIV, pc, pc, 0, false}, Code::IntDivideByZero, 0, 0, 0},
        {{SIGFPE, FPE_INTOVF, pc, pc, 0, false}, Code::IntOverflow, 0, 0, 0},
        {{SIGFPE, FPE_FLTDIV, pc, pc, 0, false}, Code::FltDivideByZero, 0, 0, 0},
        {{SIGFPE, FPE_FLTOVF, pc, pc, 0, false}, Code::FltOverflow, 0, 0, 0},
        {{SIGFPE, FPE_FLTUND, pc, pc, 0, false}, Code::FltUnderflow, 0, 0, 0},
        {{SIGFPE, FPE_FLTRES, pc, pc, 0, false}, Code::FltInexactResult, 0, 0, 0},
        {{SIGFPE, FPE_FLTINV, pc, pc, 0, false}, Code::FltInvalidOperation, 0, 0, 0},
        {{SIGFPE, FPE_FLTSUB, pc, pc, 0, false}, Code::ArrayBoundsExceeded, 0, 0, 0},
        {{SIGILL, ILL_ILLOPN, pc, pc, 0, false}, Code::IllegalInstruction, 0, 0, 0},
        {{SIGILL, ILL_PRVOPC, pc, pc, 0, false}, Code::PrivInstruction, 0, 0, 0},
        {{SIGTRAP, SI_KERNEL, pc, pc, 0, false}, Code::Breakpoint, 0, 0, 0},
        {{SIGTRAP, TRAP_TRACE, pc, pc, 0, false}, Code::SingleStep, 0, 0, 0},
        {{SIGABRT, SI_TKILL, 0, pc, 0, false}, Code::FastFail, 0, 0, 0},
        {{SIGUSR1, SI_USER, 0, pc, 0, false}, 0xE0000000u | SIGUSR1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.facts.m_signal << " code " << c.facts.m_code);
        const ExceptionRecord record = RecordFromSignal(c.facts);
        EXPECT_EQ(record.m_code, c.code);
        // The record's address is the faulting instruction, not the data it touched. In the first
        // row m_address is 0x401000, while 0x1234 appears only as the second parameter.
        EXPECT_EQ(record.m_address, pc);
        ASSERT_EQ(record.m_paramCount, c.params);
        // Only the rows for memory accesses carry the kind and the address. In the others both
        // expected values are fillers and are not compared.
        if (c.params == 2) {
            EXPECT_EQ(record.m_params[0], c.kind);
            EXPECT_EQ(record.m_params[1], c.address);
        }
    }
}

// The stack's lowest address is low and the guard lies directly beneath it, so the guard covers
// 0x7f00000ff000 up to 0x7f00000fffff. An address there counts as an overflow. Farther down the
// stack pointer decides: for the fault at low - 0x40000, a pointer 0x1000 above the address means
// that a big frame skipped the guard, while one at low - 0x200000 belongs to some other stack.
TEST(SignalRecord, StackOverflowIsAFaultInTheGuardBelowTheStack) {
    const std::uint64_t low = 0x7f0000100000;
    const std::uint64_t guard = 0x1000;
    const struct {
        std::uint64_t address;
        std::uint64_t sp;
        bool overflow;
    } cases[] = {
        {low - 8, low + 64, true},           // the guard page
        {low - guard, low + 64, true},       // its lowest byte
        {low - guard - 1, low + 64, false},  // below it, with the stack pointer inside the stack
        {low - 0x40000, low - 0x3f000, true},  // a large frame jumped past the guard
        {low - 0x40000, low - 0x200000, false},  // the stack pointer far below: not this stack
        {low + 8, low + 64, false},          // inside the stack
        {0, low + 64, false},                // a null pointer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsStackOverflow(c.address, c.sp, low, guard), c.overflow) << std::hex << c.address << " " << c.sp;
    }
    EXPECT_FALSE(IsStackOverflow(0x1000, 0x800, 0, guard));  // bounds unknown
}

TEST(ExceptionCodeTable, NamesTheTwentyNineCodes) {
    const ExceptionCodeTable table = MakeExceptionCodeTable();
    EXPECT_EQ(table.size(), 29u);
    EXPECT_EQ(table.at(0xC0000005).m_name, "EXCEPTION_ACCESS_VIOLATION");
    // m_detail marks the codes whose description may go on after the address. Stack overflow is
    // not marked, so its parameters stay out of the text even when the record has them.
    EXPECT_TRUE(table.at(0xC0000005).m_detail);
    EXPECT_EQ(table.at(0xE06D7363).m_name, "EXCEPTION_MS_CPP");
    EXPECT_TRUE(table.at(0xE06D7363).m_detail);
    EXPECT_EQ(table.at(0xC00000FD).m_name, "EXCEPTION_STACK_OVERFLOW");
    EXPECT_FALSE(table.at(0xC00000FD).m_detail);
    EXPECT_EQ(table.at(0xC0150010).m_name, "STATUS_SXS_INVALID_DEACTIVATION");
    // Asked with count because at would throw for a missing key. A code outside the table is still
    // described, by its bare number, as the 0x20000001 row of the next test shows.
    EXPECT_EQ(table.count(0xC0000409), 0u);
}

// The first parameter picks the word for the access: 0 read, 1 write, 8 DEP, and a value such as 5
// undefined. The second is the address touched. With only one parameter the whole access part is
// dropped, not half printed. The digits differ on purpose in these expectations: upper case for
// the fault's address, lower case for the code and the accessed address.
TEST(SysExceptionInfo, DescribesCodeAddressAndAccess) {
    const struct {
        ExceptionPointers ep;
        const char* text;
    } cases[] = {
        {Fault(0xC0000005, 0x00007FF61A2B3C4D, {1, 0}),
         "Windows Exception EXCEPTION_ACCESS_VIOLATION (0xc0000005) at 0x00007FF61A2B3C4D; write 0x0000000000000000"},
        {Fault(0xC0000005, 0x10, {0, 0xdeadbeef}),
         "Windows Exception EXCEPTION_ACCESS_VIOLATION (0xc0000005) at 0x0000000000000010; read 0x00000000deadbeef"},
        {Fault(0xC0000005, 0x10, {8, 0xab}),
         "Windows Exception EXCEPTION_ACCESS_VIOLATION (0xc0000005) at 0x0000000000000010; DEP 0x00000000000000ab"},
        {Fault(0xC0000005, 0x10, {5, 0xab}),
         "Windows Exception EXCEPTION_ACCESS_VIOLATION (0xc0000005) at 0x0000000000000010; undefined 0x00000000000000ab"},
        {Fault(0xC0000005, 0x10, {1}), "Windows Exception EXCEPTION_ACCESS_VIOLATION (0xc0000005) at 0x0000000000000010"},
        {Fault(0x20000001, 0xABC, {1, 2}), "Windows Exception 0x20000001 at 0x0000000000000ABC"},
        {Fault(0xC0000094, 0xABC, {}), "Windows Exception EXCEPTION_INT_DIVIDE_BY_ZERO (0xc0000094) at 0x0000000000000ABC"},
        {Fault(0xC00000FD, 0xABC, {1, 2}), "Windows Exception EXCEPTION_STACK_OVERFLOW (0xc00000fd) at 0x0000000000000ABC"},
    };
    for (const auto& c : cases) {
        const Utils::ExceptionInfo info = GetSysExceptionInfo(c.ep);
        EXPECT_EQ(Narrow(info.m_sysDescription), c.text);
        // A record from Fault has neither a context nor a thrown object, so everything beyond the
        // system description must stay empty.
        EXPECT_EQ(info.m_stackText, "");
        EXPECT_EQ(info.m_typeName, "");
        EXPECT_EQ(info.m_infoText, L"");
        EXPECT_EQ(info.m_messageText, L"");
    }
}

// Kept out of line so that the function has an address and a symbol of its own to look up. The
// empty asm makes x opaque, which stops the compiler from working out the result beforehand.
__attribute__((noinline)) int Inner(int x) {
    asm volatile("" : "+r"(x));
    return x * 3;
}

// Multiplies by another factor than Inner, so the two bodies differ and cannot be folded into one
// function with one address.
__attribute__((noinline)) int Outer(int x) {
    asm volatile("" : "+r"(x));
    return x * 5;
}

TEST(SysExceptionInfo, TheStackAtAFaultListsTheFunctionNames) {
    Platform::FaultContext context;
    // This is the first byte of Inner. A lookup that stepped back by one, as is usual for return
    // addresses, would land in front of the function and name the wrong one.
    context.m_frames[0] = reinterpret_cast<std::uint64_t>(&Inner);       // the faulting instruction itself
    context.m_frames[1] = reinterpret_cast<std::uint64_t>(&Outer) + 4;   // a return address inside Outer
    context.m_frames[2] = 0x10;                                           // nothing lives there
    context.m_frameCount = 3;
    // An address without a symbol keeps its place in the list as <undef>, so the depth of the
    // stack stays visible. Lines are separated by a newline with none after the last, and a null
    // context gives an empty text.
    EXPECT_EQ(ContextStackText(&context), "(anonymous namespace)::Inner\n(anonymous namespace)::Outer\n<undef>");
    EXPECT_EQ(ContextStackText(nullptr), "");

    ExceptionPointers ep = Fault(0xC000001D, context.m_frames[0], {});
    // The pointers only refer to the context, which must therefore outlive the call that reads its
    // frames.
    ep.m_context = &context;
    EXPECT_EQ(GetSysExceptionInfo(ep).m_stackText, ContextStackText(&context));
}

TEST(SysExceptionInfo, ThrownObjectsAreDescribedByTypeAndText) {
    const ExceptionPointers ess = Thrown([] { ESS_THROW(ESS::Exception, "it failed"); });
    const ExceptionPointers standard = Thrown([] { throw std::runtime_error("x"); });
    const ExceptionPointers number = Thrown([] { throw 42; });

    const Utils::ExceptionInfo essInfo = GetSysExceptionInfo(ess);
    // The address changes from run to run, so only its form is checked: sixteen upper-case
    // hexadecimal digits.
    EXPECT_THAT(Narrow(essInfo.m_sysDescription),
                testing::MatchesRegex("Windows Exception EXCEPTION_MS_CPP \\(0xe06d7363\\) at 0x[0-9A-F]{16}"));
    EXPECT_EQ(essInfo.m_typeName, typeid(ESS::Exception).name());
    // The cast asks for the base class although a derived one was thrown; the info text is the
    // complete ToString() of that object.
    EXPECT_EQ(essInfo.m_infoText, ExceptionCast<ESS::BaseException>(&ess)->ToString());
    EXPECT_THAT(Narrow(essInfo.m_infoText), StartsWith("Exception \n>>>\nit failed\n<<<\nESS::Exception in thread"));
    EXPECT_EQ(essInfo.m_stackText, "");  // the object carries its own stack in its text

    const Utils::ExceptionInfo standardInfo = GetSysExceptionInfo(standard);
    EXPECT_EQ(standardInfo.m_typeName, typeid(std::runtime_error).name());
    EXPECT_EQ(standardInfo.m_infoText, L"x");

    // An int has no std::exception part to ask for a text, so m_infoText stays empty and ToString
    // writes [no info] in its place. m_typeName keeps the mangled name and is made readable only
    // for output, from i to int.
    const Utils::ExceptionInfo numberInfo = GetSysExceptionInfo(number);
    EXPECT_EQ(numberInfo.m_typeName, typeid(int).name());
    EXPECT_EQ(Platform::FormatTypeidName(numberInfo.m_typeName.c_str()), "int");
    EXPECT_EQ(numberInfo.m_infoText, L"");
    EXPECT_EQ(Narrow(numberInfo.ToString()), Narrow(numberInfo.m_sysDescription) + "; Exception type 'int' info [no info]");

    // The type and text alone.
    const Utils::ExceptionInfo bare = Win::GetExceptionInfo(&standard);
    // Win::GetExceptionInfo looks at the thrown object alone, so the system description is left
    // empty, and for a fault the type name is empty too.
    EXPECT_EQ(bare.m_sysDescription, L"");
    EXPECT_EQ(bare.m_typeName, typeid(std::runtime_error).name());
    EXPECT_EQ(bare.m_infoText, L"x");
    EXPECT_EQ(Win::GetExceptionInfo(&number).m_typeName, "i");
    const ExceptionPointers fault = Fault(0xC0000005, 1, {0, 0});
    EXPECT_EQ(Win::GetExceptionInfo(&fault).m_typeName, "");
}

// The exception classes of the cast diagnostic: the std::exception part of a D lies
// behind its A and B parts.
struct A {
    virtual void Nothing() {}
    virtual ~A() = default;
    std::string m_a;
};
struct B : A {
    virtual void More() {}
    std::string m_b;
};
// std::exception is the second base, so it lies behind the B part and not at the start of the
// object. A cast that merely reinterpreted the object's address would read the wrong virtual
// table.
struct C : B, std::exception {
    void Nothing() override {}
    void More() override {}
    // The pointer leads into m_text and is valid only while the thrown object lives.
    const char* what() const noexcept override { return m_text.c_str(); }
    std::string m_text = "Everything is fine";
};
struct D : C {
    std::string m_d;
};

// A std::exception behind a virtual base.
struct V : virtual std::exception {
    // The place of a virtual base is found through the object's own virtual table at run time, so
    // no fixed offset could lead a cast to it.
    const char* what() const noexcept override { return "virtual"; }
};

TEST(ExceptionCast, FindsTheRequestedPartInsideTheThrownObject) {
    const ExceptionPointers ep = Thrown([] { throw D(); });
    const auto* asException = ExceptionCast<std::exception>(&ep);
    ASSERT_NE(asException, nullptr);
    EXPECT_STREQ(asException->what(), "Everything is fine");
    const auto* asD = ExceptionCast<D>(&ep);
    ASSERT_NE(asD, nullptr);
    // Compared as void pointers to see the raw addresses. Compared directly, the D pointer would
    // first be converted to its std::exception part and the two would be equal.
    EXPECT_NE(static_cast<const void*>(asException), static_cast<const void*>(asD));  // a displaced part
    // A is the first base all the way down, so it shares the address of the whole object.
    EXPECT_EQ(static_cast<const void*>(ExceptionCast<A>(&ep)), static_cast<const void*>(asD));
    // A type that is no part of the object gives null, whether it is a class or a plain int.
    EXPECT_EQ(ExceptionCast<std::runtime_error>(&ep), nullptr);
    EXPECT_EQ(ExceptionCast<int>(&ep), nullptr);

    const ExceptionPointers number = Thrown([] { throw 7; });
    ASSERT_NE(ExceptionCast<int>(&number), nullptr);
    EXPECT_EQ(*ExceptionCast<int>(&number), 7);

    // The runtime reaches a part behind a virtual base too.
    const ExceptionPointers virtualBase = Thrown([] { throw V(); });
    ASSERT_NE(ExceptionCast<std::exception>(&virtualBase), nullptr);
    EXPECT_STREQ(ExceptionCast<std::exception>(&virtualBase)->what(), "virtual");
}

// A valid record without a thrown object is an ordinary case: the cast gives null and the name
// functions give nothing. Only a null ExceptionPointers pointer, tested next, breaks the contract.
TEST(ExceptionCast, AFaultHasNoThrownObject) {
    const ExceptionPointers fault = Fault(0xC0000005, 1, {0, 0});
    EXPECT_EQ(ExceptionCast<std::exception>(&fault), nullptr);
    EXPECT_THAT(ThrownTypeNames(&fault), ElementsAre());
    EXPECT_EQ(FirstThrownTypeName(&fault), "");
}

TEST(ExceptionCast, ANullPointerIsAnAssertion) {
    Testing::AssertionCatcher catcher;
    // Catch returns the text of the assertion that fails in the function, here the checked
    // expression itself.
    EXPECT_EQ(catcher.Catch([] { ExceptionCast<std::exception>(nullptr); }), L"ep != 0");
}

TEST(ExceptionCast, ListsTheTypesACatchCouldTake) {
    const ExceptionPointers ep = Thrown([] { throw D(); });
    // The most derived type comes first, then the bases depth first from left to right: C leads to
    // B and A before its second base std::exception. ElementsAre checks this order as well as the
    // members.
    EXPECT_THAT(ThrownTypeNames(&ep), ElementsAre(typeid(D).name(), typeid(C).name(), typeid(B).name(),
                                                  typeid(A).name(), typeid(std::exception).name()));
    EXPECT_EQ(FirstThrownTypeName(&ep), typeid(D).name());
    EXPECT_EQ(ThrownTypeName(&ep), typeid(D).name());
    const ExceptionPointers error = Thrown([] { throw std::runtime_error("e"); });
    EXPECT_THAT(ThrownTypeNames(&error),
                ElementsAre(typeid(std::runtime_error).name(), typeid(std::exception).name()));
}

TEST(PrintExceptionFilter, PrintsTheTypeAndTheStandardText) {
    const ExceptionPointers ep = Thrown([] { throw D(); });
    testing::internal::CaptureStdout();
    // The filter answers 1 whether or not it found an object to describe. The type is printed
    // under its mangled name.
    EXPECT_EQ(PrintExceptionFilter(&ep), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(typeid(D).name()) + "\n what: Everything is fine\n");

    const ExceptionPointers fault = Fault(0xC0000005, 1, {0, 0});
    // GetCapturedStdout ended the first capture, so a new one is needed. For a fault only the
    // empty type name and its newline appear, without a what line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintExceptionFilter(&fault), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

}  // namespace

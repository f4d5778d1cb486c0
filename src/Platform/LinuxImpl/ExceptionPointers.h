#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <typeinfo>

namespace Platform {
struct FaultContext;
}

namespace WinExcept {

// The Windows exception codes the descriptions name.
namespace Code {
constexpr std::uint32_t AccessViolation = 0xC0000005;
constexpr std::uint32_t CppException = 0xE06D7363;  // a thrown exception object
constexpr std::uint32_t DatatypeMisalignment = 0x80000002;
constexpr std::uint32_t Breakpoint = 0x80000003;
constexpr std::uint32_t SingleStep = 0x80000004;
constexpr std::uint32_t ArrayBoundsExceeded = 0xC000008C;
constexpr std::uint32_t FltDenormalOperand = 0xC000008D;
constexpr std::uint32_t FltDivideByZero = 0xC000008E;
constexpr std::uint32_t FltInexactResult = 0xC000008F;
constexpr std::uint32_t FltInvalidOperation = 0xC0000090;
constexpr std::uint32_t FltOverflow = 0xC0000091;
constexpr std::uint32_t FltStackCheck = 0xC0000092;
constexpr std::uint32_t FltUnderflow = 0xC0000093;
constexpr std::uint32_t IntDivideByZero = 0xC0000094;
constexpr std::uint32_t IntOverflow = 0xC0000095;
constexpr std::uint32_t PrivInstruction = 0xC0000096;
constexpr std::uint32_t InPageError = 0xC0000006;
constexpr std::uint32_t IllegalInstruction = 0xC000001D;
constexpr std::uint32_t NoncontinuableException = 0xC0000025;
constexpr std::uint32_t StackOverflow = 0xC00000FD;
constexpr std::uint32_t InvalidDisposition = 0xC0000026;
constexpr std::uint32_t GuardPage = 0x80000001;
constexpr std::uint32_t InvalidHandle = 0xC0000008;
constexpr std::uint32_t ControlCExit = 0xC000013A;
constexpr std::uint32_t FloatMultipleFaults = 0xC00002B4;
constexpr std::uint32_t FloatMultipleTraps = 0xC00002B5;
constexpr std::uint32_t RegNatConsumption = 0xC00002C9;
constexpr std::uint32_t SxsEarlyDeactivation = 0xC015000F;
constexpr std::uint32_t SxsInvalidDeactivation = 0xC0150010;
// What the Windows runtime raises for abort() (a fast fail); not in the named table.
constexpr std::uint32_t FastFail = 0xC0000409;
}  // namespace Code

// Access kinds of an access violation's first parameter.
namespace AccessKind {
constexpr std::uint64_t Read = 0;
constexpr std::uint64_t Write = 1;
constexpr std::uint64_t Execute = 8;  // "DEP": running code from a page that is not executable
}  // namespace AccessKind

constexpr std::uint32_t c_maxParameters = 15;

// What was raised: the exception code, the code address it was raised at, and the
// code-specific parameters (an access violation: the access kind and the address).
struct ExceptionRecord {
    std::uint32_t m_code = 0;
    std::uint64_t m_address = 0;
    std::uint32_t m_paramCount = 0;
    std::array<std::uint64_t, c_maxParameters> m_params{};
};

// An exception as a filter sees it. A hardware fault carries the thread's state at the
// fault; a thrown object carries the object and its type.
struct ExceptionPointers {
    ExceptionRecord m_record;
    const Platform::FaultContext* m_context = nullptr;
    std::exception_ptr m_thrown;
    const std::type_info* m_thrownType = nullptr;
};

}  // namespace WinExcept

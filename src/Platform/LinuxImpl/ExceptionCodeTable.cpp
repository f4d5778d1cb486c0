/*
 * Builds the lookup from exception code to printable name, with an optional step that adds details
 * for that code. The table is a fresh value on each call, so a caller may change its copy without
 * affecting others. A code without a row, such as FastFail, has to be handled by whoever looks it
 * up.
 */
#include "Platform/LinuxImpl/ExceptionCodeTable.h"

#include "Platform/LinuxImpl/SysExceptionInfo.h"

namespace WinExcept {

ExceptionCodeTable MakeExceptionCodeTable() {
    ExceptionCodeTable table;
    // Rows added without a step hold an empty function, which must be tested before the call
    // because calling it throws std::bad_function_call. A code added twice keeps its first row,
    // since emplace does not overwrite.
    auto add = [&table](std::uint32_t code, const char* name, DetailStep detail = {}) {
        table.emplace(code, ExceptionCodeRow{name, std::move(detail)});
    };
    // Only this row and the next carry a step: an access violation has parameters to explain, a
    // C++ exception has a thrown object.
    add(Code::AccessViolation, "EXCEPTION_ACCESS_VIOLATION", AccessDetail);
    add(Code::CppException, "EXCEPTION_MS_CPP", ThrownObjectDetail);
    add(Code::DatatypeMisalignment, "EXCEPTION_DATATYPE_MISALIGNMENT");
    add(Code::Breakpoint, "EXCEPTION_BREAKPOINT");
    add(Code::SingleStep, "EXCEPTION_SINGLE_STEP");
    add(Code::ArrayBoundsExceeded, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED");
    add(Code::FltDenormalOperand, "EXCEPTION_FLT_DENORMAL_OPERAND");
    add(Code::FltDivideByZero, "EXCEPTION_FLT_DIVIDE_BY_ZERO");
    add(Code::FltInexactResult, "EXCEPTION_FLT_INEXACT_RESULT");
    add(Code::FltInvalidOperation, "EXCEPTION_FLT_INVALID_OPERATION");
    add(Code::FltOverflow, "EXCEPTION_FLT_OVERFLOW");
    add(Code::FltStackCheck, "EXCEPTION_FLT_STACK_CHECK");
    add(Code::FltUnderflow, "EXCEPTION_FLT_UNDERFLOW");
    add(Code::IntDivideByZero, "EXCEPTION_INT_DIVIDE_BY_ZERO");
    add(Code::IntOverflow, "EXCEPTION_INT_OVERFLOW");
    add(Code::PrivInstruction, "EXCEPTION_PRIV_INSTRUCTION");
    add(Code::InPageError, "EXCEPTION_IN_PAGE_ERROR");
    add(Code::IllegalInstruction, "EXCEPTION_ILLEGAL_INSTRUCTION");
    add(Code::NoncontinuableException, "EXCEPTION_NONCONTINUABLE_EXCEPTION");
    add(Code::StackOverflow, "EXCEPTION_STACK_OVERFLOW");
    add(Code::InvalidDisposition, "EXCEPTION_INVALID_DISPOSITION");
    add(Code::GuardPage, "EXCEPTION_GUARD_PAGE");
    add(Code::InvalidHandle, "EXCEPTION_INVALID_HANDLE");
    add(Code::ControlCExit, "CONTROL_C_EXIT");
    add(Code::FloatMultipleFaults, "STATUS_FLOAT_MULTIPLE_FAULTS");
    add(Code::FloatMultipleTraps, "STATUS_FLOAT_MULTIPLE_TRAPS");
    add(Code::RegNatConsumption, "STATUS_REG_NAT_CONSUMPTION");
    add(Code::SxsEarlyDeactivation, "STATUS_SXS_EARLY_DEACTIVATION");
    add(Code::SxsInvalidDeactivation, "STATUS_SXS_INVALID_DEACTIVATION");
    return table;
}

}  // namespace WinExcept

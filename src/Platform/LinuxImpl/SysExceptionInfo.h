#pragma once

#include <cstdint>
#include <string>

#include "Platform/LinuxImpl/ExceptionPointers.h"
#include "Utils/ExceptionInfo.h"

namespace WinExcept {

// The full description: "Windows Exception <code> at <address>" with the code's details,
// the functions on the stack at a fault, and a thrown object's type and text.
Utils::ExceptionInfo GetSysExceptionInfo(const ExceptionPointers& ep);

// The function names of the stack recorded at a fault, one per line ("<undef>" for an
// unknown one), without a trailing line break; empty for a null context.
std::string ContextStackText(const Platform::FaultContext* context);

// "0x" + 8 lower-case hex digits.
std::string CodeText(std::uint32_t code);
// "0x" + 16 upper-case hex digits, as a pointer prints.
std::string AddressText(std::uint64_t address);

// The detail steps of the code table.
void AccessDetail(const ExceptionPointers& ep, Utils::ExceptionInfo& info);
void ThrownObjectDetail(const ExceptionPointers& ep, Utils::ExceptionInfo& info);

}  // namespace WinExcept

namespace Win {

// Only the type name and the text of a thrown object; the other texts stay empty.
Utils::ExceptionInfo GetExceptionInfo(const WinExcept::ExceptionPointers* ep);

}  // namespace Win

/*
 * Turns a fault or a thrown object, handed over as ExceptionPointers, into the texts of a
 * Utils::ExceptionInfo. GetSysExceptionInfo looks the code up in a table, writes the description
 * and the stack, then runs the detail step of the row it found. Such a step either extends the
 * description or, for a thrown object, takes type and text from Win::GetExceptionInfo, which can
 * also be called by itself.
 */
#include "Platform/LinuxImpl/SysExceptionInfo.h"

#include <cinttypes>
#include <cstdio>
#include <typeinfo>

#include "ESS/Exceptions.h"
#include "Platform/FaultContext.h"
#include "Platform/LinuxImpl/ExceptionCast.h"
#include "Platform/LinuxImpl/ExceptionCodeTable.h"
#include "Platform/StackWalker.h"
#include "Utils/StringUtils.h"

namespace WinExcept {

std::string CodeText(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, code);
    return text;
}

std::string AddressText(std::uint64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, address);
    return text;
}

void AccessDetail(const ExceptionPointers& ep, Utils::ExceptionInfo& info) {
    const ExceptionRecord& record = ep.m_record;
    // The kind is in parameter 0 and the address in parameter 1, so with fewer than two the
    // description stays as it is.
    if (record.m_paramCount <= 1) return;
    const char* kind = "undefined";
    switch (record.m_params[0]) {
        case AccessKind::Read: kind = "read"; break;
        case AccessKind::Write: kind = "write"; break;
        case AccessKind::Execute: kind = "DEP"; break;
        default: break;
    }
    char address[24];
    std::snprintf(address, sizeof address, "0x%016" PRIx64, record.m_params[1]);
    // Appended to what is already there: a write to address 16 adds "; write 0x0000000000000010".
    info.m_sysDescription += L"; " + Utils::AnsiToWide(kind) + L" " + Utils::AnsiToWide(address);
}

void ThrownObjectDetail(const ExceptionPointers& ep, Utils::ExceptionInfo& info) {
    // Only two fields are copied over, because info already holds the description and the stack,
    // which thrown leaves empty.
    const Utils::ExceptionInfo thrown = Win::GetExceptionInfo(&ep);
    info.m_typeName = thrown.m_typeName;
    info.m_infoText = thrown.m_infoText;
}

std::string ContextStackText(const Platform::FaultContext* context) {
    if (context == nullptr) return {};
    Platform::StackWalker& walker = Platform::GetStackWalker();
    const std::vector<Platform::CapturedFrame> steps = walker.CaptureFrames(context);
    std::string text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A new record for each step, so that a failed look-up cannot repeat the name of the frame
        // before.
        Platform::StackFrameRecord frame;
        // The first address is the faulting instruction itself, the others return addresses.
        // An address that cannot be resolved leaves the name empty, printed as "<undef>".
        static_cast<void>(walker.ResolveAddress(steps[i].m_pc, frame, i != 0));
        if (i != 0) text += "\n";
        text += frame.m_name.empty() ? std::string("<undef>") : frame.m_name;
    }
    return text;
}

Utils::ExceptionInfo GetSysExceptionInfo(const ExceptionPointers& ep) {
    Utils::ExceptionInfo info;
    const ExceptionCodeTable table = MakeExceptionCodeTable();
    std::string code = CodeText(ep.m_record.m_code);
    DetailStep detail;
    // Code 42 reads "0x0000002a" without a row, and the row's name followed by " (0x0000002a)"
    // with one.
    if (auto row = table.find(ep.m_record.m_code); row != table.end()) {
        code = row->second.m_name + " (" + code + ")";
        detail = row->second.m_detail;
    }
    info.m_sysDescription =
        Utils::AnsiToWide("Windows Exception " + code + " at " + AddressText(ep.m_record.m_address));
    info.m_stackText = ContextStackText(ep.m_context);
    // Must follow the assignment of m_sysDescription, which would wipe out what AccessDetail
    // appends.
    if (detail) detail(ep, info);
    return info;
}

}  // namespace WinExcept

namespace Win {

Utils::ExceptionInfo GetExceptionInfo(const WinExcept::ExceptionPointers* ep) {
    Utils::ExceptionInfo info;
    // Tried first, so an object that casts to both types gives its ToString() text and not what().
    if (const auto* ess = WinExcept::ExceptionCast<ESS::BaseException>(ep)) {
        info.m_typeName = typeid(*ess).name();
        info.m_infoText = ess->ToString();
    } else if (const auto* standard = WinExcept::ExceptionCast<std::exception>(ep)) {
        // Dereferencing makes typeid name the object's real class: a std::runtime_error is not
        // reported as std::exception.
        info.m_typeName = typeid(*standard).name();
        info.m_infoText = Utils::AnsiToWide(standard->what());
    } else {
        // The COM error objects of the Windows SDK do not exist here.
        info.m_typeName = WinExcept::FirstThrownTypeName(ep);
    }
    return info;
}

}  // namespace Win

#include "Platform/OsTryCatch.h"

#include "ESS/Assert.h"
#include "Platform/LinuxImpl/ExceptionCast.h"
#include "Platform/LinuxImpl/FaultSignals.h"
#include "Platform/LinuxImpl/SysExceptionInfo.h"

namespace Platform {

namespace {

// Runs the work inside a fault frame; false when a fault was taken (recorded in the frame).
// Small on purpose and free of objects that need destruction: a fault jumps back into it.
bool RunTakingFaults(Utils::IExecutor& work, WinExcept::FaultFrame& frame) {
    if (sigsetjmp(frame.m_jump, 1) != 0) return false;
    WinExcept::EnterFaultFrame(frame);
    try {
        work.Execute();
    } catch (...) {
        WinExcept::LeaveFaultFrame(frame);
        throw;
    }
    WinExcept::LeaveFaultFrame(frame);
    return true;
}

}  // namespace

std::unique_ptr<Utils::ExceptionInfo> OsTryCatch(Utils::IExecutor& work, OsTryCatchType catchType) {
    if (catchType == enOsTCTDefault) catchType = enOsTCTRegular;
    ESS_ASSERT(( ( catchType == enOsTCTRegular ) || ( catchType == enOsTCTAllWindows ) ) && "Incorrect catch type");

    WinExcept::ExceptionPointers ep;
    try {
        if (catchType == enOsTCTAllWindows) {
            auto frame = std::make_unique<WinExcept::FaultFrame>();
            if (RunTakingFaults(work, *frame)) return nullptr;
            return std::make_unique<Utils::ExceptionInfo>(WinExcept::GetSysExceptionInfo(frame->Pointers()));
        }
        work.Execute();
        return nullptr;
    } catch (...) {
        ep = WinExcept::CurrentExceptionPointers();
    }
    return std::make_unique<Utils::ExceptionInfo>(WinExcept::GetSysExceptionInfo(ep));
}

}  // namespace Platform

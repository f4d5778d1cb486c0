#include "AppUtils/StackTraceControl.h"

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "Platform/StackTrace.h"
#include "ESS/ExceptionStackTraceScopedDisabler.h"

namespace AppUtils {

namespace {

class StackTraceController final : public ESS::IExceptionStackTrace, public Utils::IVirtualDestroy {
public:
    explicit StackTraceController(const ThreadStackCaptureMode& mode) : m_mode(mode) {
        ESS_ASSERT(ESS::g_pExceptionStackTraceHook == nullptr);
        ESS::g_pExceptionStackTraceHook = this;
    }

    ~StackTraceController() override { ESS::g_pExceptionStackTraceHook = nullptr; }

    Platform::StackTraceText StackTraceFor(const ESS::BaseException* e) override {
        if (m_mode == ThreadStackCaptureMode::AlwaysOff) return {};
        if (m_mode == ThreadStackCaptureMode::AlwaysOn) return Platform::GetStackTraceString();
        const bool assertion = dynamic_cast<const ESS::Assertion*>(e) != nullptr;
        if (!assertion && (ESS::ExceptionStackTraceScopedDisabler::IsActive() || ESS::HasTrait<ESS::INoStackTrace>(*e))) {
            return {};
        }
        return Platform::GetStackTraceString();
    }

private:
    ThreadStackCaptureMode m_mode;
};

}  // namespace

std::unique_ptr<Utils::IVirtualDestroy> InstallStackTraceController(const ThreadStackCaptureMode& mode) {
    return std::make_unique<StackTraceController>(mode);
}

std::unique_ptr<Utils::IVirtualDestroy> InstallDefaultStackTraceController() {
    return InstallStackTraceController(ThreadStackCaptureMode::PerThreadControl);
}

}  // namespace AppUtils

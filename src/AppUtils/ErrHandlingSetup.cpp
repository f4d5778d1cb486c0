#include "AppUtils/ErrHandlingSetup.h"

#include <memory>

#include "AppUtils/AppConfig.h"
#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/CfgExtensions.h"
#include "AppUtils/StackTraceControl.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Platform/StackTrace.h"
#include "ESS/Raise.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace AppUtils {

namespace {

// Read by exact name below.
const AppUtils::RawCfgKey g_disableStackTracesKey("DisableStackTraces");

class StackTraceHook final : public Platform::IStackTraceHook {
public:
    explicit StackTraceHook(bool allowed) : m_allowed(allowed) {}

    bool IsAllowed() override { return m_allowed; }

    // Called under the capture lock, so the one report needs no lock of its own. Only the
    // first capture, which reads the symbol tables, is worth telling.
    void OnCaptured(std::int64_t elapsedMs, const Platform::StackTraceText& text) override {
        if (!m_reportPending) return;
        m_reportPending = false;
        LoadingLog().Add(ObLogV2::TagInfo(), "PDB loaded in {} ms at\n{}", elapsedMs, text.Str());
    }

private:
    const bool m_allowed;
    bool m_reportPending = true;
};

void StackTraceHandler(bool allowed) {
    // Replaced, never destroyed: a capture on another thread may still be using the old one.
    Platform::g_pStackTraceHook = new StackTraceHook(allowed);
}

// A value the program cannot run with is a start-up error of the configuration file.
[[noreturn]] void ThrowKeyError(const AppConfig& config, const std::string& key, const ESS::BaseException& e) {
    ESS::Throw<AppSetupError>(ESS_LOCATION, L"Configuration file '" + Utils::Utf8ToWide(config.FilePath().string()) +
                                                L"', key '" + Utils::Utf8ToWide(key) + L"': " + e.Text());
}

}  // namespace

void ErrHandlingSetup(const AppConfig& config) {
    bool allowed = true;
    if (const std::optional<std::string> disable = config.GetRawValue("DisableStackTraces")) {
        try {
            allowed = !LexicalCast<bool>(*disable);
        } catch (const BadLexicalCast& e) {
            ThrowKeyError(config, "DisableStackTraces", e);
        }
    }
    StackTraceHandler(allowed);
    ThreadStackCaptureMode mode;
    try {
        static_cast<void>(mode.FromString(config.m_threadStackCaptureMode.Value(), true));  // raises on an unknown name
    } catch (const ObMeta::SmartEnum::ConvertionException& e) {
        ThrowKeyError(config, "ThreadStackCaptureMode", e);
    }
    // Installed for the rest of the process: never destroyed, but held, so that the leak
    // checker sees it kept rather than lost.
    // (volatile: the optimiser would drop a store nobody reads).
    [[maybe_unused]] static const Utils::IVirtualDestroy* volatile s_controller = nullptr;
    s_controller = InstallStackTraceController(mode).release();
}

}  // namespace AppUtils

/*
 * Forces one flag into the process error mode and keeps it there by routing Platform::SetErrorMode
 * through a detour that adds the flag to whatever mode is asked for. GuardErrorMode does this once
 * per process, and the text functions render a mode for reading.
 */
#include "CrashReporter/ErrorModeGuard.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "CrashReporter/Hooking/ApiHook.h"
#include "Platform/ErrorMode.h"

namespace CrashReporter {

namespace {

using SetErrorModeFn = std::uint32_t (*)(std::uint32_t);

// Reaches the original Platform::SetErrorMode once it is hooked.
SetErrorModeFn g_callThrough = nullptr;

// Needs g_callThrough: calling Platform::SetErrorMode here would come straight back to the detour.
std::uint32_t SetErrorModeDetour(std::uint32_t mode) { return g_callThrough(mode | Platform::c_semNoGpFaultErrorBox); }

}  // namespace

bool HookSetErrorMode() {
    auto* target = reinterpret_cast<void*>(&Platform::SetErrorMode);
    void* callThrough = nullptr;
    if (HookInitialize() != HookStatus::Ok) return false;
    if (HookCreate(target, reinterpret_cast<void*>(&SetErrorModeDetour), &callThrough) != HookStatus::Ok) return false;
    // Stored before the hook is enabled, since from then on any thread may enter the detour.
    g_callThrough = reinterpret_cast<SetErrorModeFn>(callThrough);
    return HookEnable(target) == HookStatus::Ok;
}

void GuardErrorMode() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Adds the flag to the current mode, so bits that are already set survive.
        static_cast<void>(Platform::SetErrorMode(Platform::GetErrorMode() | Platform::c_semNoGpFaultErrorBox));
        static_cast<void>(HookSetErrorMode());  // unguarded but set when the hook cannot be made
    });
}

std::string ErrorModeText(std::optional<std::uint32_t> mode) {
    if (!mode) return "N/A";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", *mode);
    static const std::pair<std::uint32_t, const char*> c_names[] = {
        {Platform::c_semFailCriticalErrors, "FAILCRITICALERRORS"},
        {Platform::c_semNoAlignmentFaultExcept, "SEM_NOALIGNMENTFAULTEXCEPT"},
        {Platform::c_semNoGpFaultErrorBox, "SEM_NOGPFAULTERRORBOX"},
        {Platform::c_semNoOpenFileErrorBox, "SEM_NOOPENFILEERRORBOX"},
    };
    std::string names;
    for (const auto& [flag, name] : c_names) {
        if ((*mode & flag) == 0) continue;
        if (!names.empty()) names += " + ";
        names += name;
    }
    // With no named flag set, the number stands alone: mode 0 gives "0x00000000".
    return names.empty() ? std::string(hex) : names + " (" + hex + ")";
}

// The mode word always exists here (there is no older system without a reader).
std::string ErrorModeToString() { return ErrorModeText(Platform::GetErrorMode()); }

}  // namespace CrashReporter

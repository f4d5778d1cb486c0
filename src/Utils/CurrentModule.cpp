/*
 * Finds the load address of the module containing this code and reports errors through a
 * replaceable debug output. The lookup asks dladdr first and walks the program headers of the
 * loaded modules only if that fails; the outcome is kept for the life of the process. Each failed
 * attempt is written through DebugOutput, which passes the line to the installed sink or, without
 * one, to syslog. The sink is shared by all threads under one mutex.
 */
#include "Utils/CurrentModule.h"

#include <dlfcn.h>
#include <link.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Utils/StringUtils.h"

namespace ObSharedUtils {

namespace {

std::mutex g_sinkMutex;
std::function<void(const std::wstring&)> g_sink;

// The address looked up: code of this very module.
const void* OwnCodeAddress() { return reinterpret_cast<const void*>(&GetCurDllModule); }

struct PhdrSearch {
    std::uintptr_t address;
    void* base;
};

// Callback for dl_iterate_phdr: returning 0 moves on to the next module, while 1 ends the walk and
// becomes the result of dl_iterate_phdr itself.
int FindModuleOfAddress(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<PhdrSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // The end is exclusive: a segment at 0x1000 of size 0x200 holds 0x11FF but not 0x1200.
        if (search->address >= start && search->address < start + ph.p_memsz) {
            // The lowest loaded segment is the module's base, as dladdr reports it.
            std::uintptr_t lowest = UINTPTR_MAX;
            for (int k = 0; k < info->dlpi_phnum; ++k)
                if (info->dlpi_phdr[k].p_type == PT_LOAD)
                    lowest = std::min<std::uintptr_t>(lowest, info->dlpi_addr + (info->dlpi_phdr[k].p_vaddr & ~std::uintptr_t(0xFFF)));
            search->base = reinterpret_cast<void*>(lowest);
            return 1;
        }
    }
    return 0;
}

}  // namespace

void* GetCurDllModuleModern() {
    Dl_info info{};
    if (dladdr(OwnCodeAddress(), &info) == 0 || info.dli_fbase == nullptr) {
        // dladdr does not set errno; say so instead of reporting a stale one.
        DebugOutput(L"GetCurDllModuleModern", L", err dladdr failed");
        return nullptr;
    }
    return info.dli_fbase;
}

void* GetCurDllModuleLegacy() {
    PhdrSearch search{reinterpret_cast<std::uintptr_t>(OwnCodeAddress()), nullptr};
    if (dl_iterate_phdr(&FindModuleOfAddress, &search) == 0 || search.base == nullptr) {
        DebugOutput(L"GetCurDllModuleLegacy", L", err dl_iterate_phdr found no module");
        return nullptr;
    }
    return search.base;
}

void* GetCurDllModule() {
    // The static's initialiser runs once even with concurrent first callers, and a null result is
    // kept too, so a failed lookup is not retried.
    static void* const s_module = [] {
        void* module = GetCurDllModuleModern();
        return module != nullptr ? module : GetCurDllModuleLegacy();
    }();
    return s_module;
}

std::wstring LastErrorInfo::ToString() const { return L"code: " + std::to_wstring(m_code) + L", msg: " + m_msg; }

LastErrorInfo LastErrorInfo::Current() { return FromCode(errno); }

LastErrorInfo LastErrorInfo::FromCode(int code) {
    char buffer[256];
    // The GNU form: returns the text, in the buffer or a static one.
    const char* text = strerror_r(code, buffer, sizeof(buffer));
    LastErrorInfo info;
    info.m_code = static_cast<std::uint32_t>(code);
    info.m_msg = text != nullptr ? Utils::AnsiToWide(text) : std::wstring();
    return info;
}

void ReportLastError(const std::wstring& fnName, const std::wstring& text) {
    // Taken first, because building the strings below may change errno.
    const LastErrorInfo info = LastErrorInfo::Current();
    DebugOutput(fnName, L", err " + text + L", LastError " + info.ToString());
}

void DebugOutput(const std::wstring& fnName, const std::wstring& text) {
    const std::wstring line = L"ObSharedUtils " + fnName + L": " + text + L"\n";
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        if (g_sink) {
            // Runs with the non-recursive mutex held, so a sink must not call DebugOutput or
            // SetDebugOutputSink.
            g_sink(line);
            return;
        }
    }
    // The text goes in as an argument, so percent signs in it are not read as format directives.
    syslog(LOG_USER | LOG_DEBUG, "%s", Utils::WideToUtf8(line).c_str());
}

void SetDebugOutputSink(std::function<void(const std::wstring&)> sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

}  // namespace ObSharedUtils

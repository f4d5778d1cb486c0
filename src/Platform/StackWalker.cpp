#include "Platform/StackWalker.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <boost/stacktrace/stacktrace.hpp>

#include "Platform/Debugger.h"
#include "Platform/DebugInfo.h"
#include "Platform/ExePath.h"
#include "Platform/FaultContext.h"
#include "Utils/StringUtils.h"

namespace Platform {

namespace {

std::string Demangle(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return demangled.get();
    return name;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string UserName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return {};
}

// The main executable's load address: this code is linked into it.
std::uint64_t MainModuleBase() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&MainModuleBase), &info) == 0) return 0;
    return reinterpret_cast<std::uint64_t>(info.dli_fbase);
}

// What a symbol lookup of libbacktrace hands back.
struct PcInfo {
    std::string m_function;  // the outermost function at the address (inlined ones skipped)
    std::string m_file;      // the innermost source position
    int m_line = 0;
    bool m_first = true;
};

int OnPcInfo(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto* info = static_cast<PcInfo*>(data);
    if (info->m_first) {
        if (file != nullptr) info->m_file = file;
        info->m_line = line;
        info->m_first = false;
    }
    if (function != nullptr) info->m_function = function;
    return 0;  // go on to the enclosing (non-inlined) function
}

struct SymInfo {
    std::string m_name;
    std::uint64_t m_value = 0;
};

void OnSymInfo(void* data, std::uintptr_t, const char* name, std::uintptr_t value, std::uintptr_t) {
    auto* info = static_cast<SymInfo*>(data);
    if (name != nullptr) info->m_name = name;
    info->m_value = value;
}

void IgnoreError(void*, const char*, int) {}

struct ModuleEntry {
    std::string m_image;
    std::uint64_t m_base = 0;
    std::uint64_t m_size = 0;
};

int CollectModule(dl_phdr_info* info, std::size_t, void* data) {
    auto* modules = static_cast<std::vector<ModuleEntry>*>(data);
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        low = std::min<std::uint64_t>(low, header.p_vaddr);
        high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
    }
    if (high == 0) return 0;
    ModuleEntry entry;
    entry.m_image = info->dlpi_name != nullptr ? info->dlpi_name : "";
    entry.m_base = info->dlpi_addr + low;
    entry.m_size = high - low;
    modules->push_back(entry);
    return 0;
}

}  // namespace

const char* SymTypeText(std::uint32_t type) {
    static const char* const texts[] = {"-nosymbols-", "COFF", "CV", "PDB", "-exported-",
                                        "-deferred-", "SYM", "DIA", "Virtual"};
    return type < std::size(texts) ? texts[type] : nullptr;
}

std::string NameWithoutParameters(const std::string& name) {
    std::string text = name;
    // Trailing qualifiers of a member function.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const char* suffix : {" const", " volatile", " &&", " &", " noexcept"}) {
            const std::size_t n = std::char_traits<char>::length(suffix);
            if (text.size() > n && text.compare(text.size() - n, n, suffix) == 0) {
                text.erase(text.size() - n);
                stripped = true;
            }
        }
    }
    if (!text.empty() && text.back() == ')') {
        int depth = 0;
        for (std::size_t i = text.size(); i-- > 0;) {
            if (text[i] == ')') ++depth;
            if (text[i] == '(' && --depth == 0) {
                if (i != 0) text.erase(i);
                break;
            }
        }
    }
    // ABI tags ("[abi:cxx11]") say nothing to a reader.
    for (std::size_t tag = text.find("[abi:"); tag != std::string::npos; tag = text.find("[abi:", tag)) {
        const std::size_t end = text.find(']', tag);
        if (end == std::string::npos) break;
        text.erase(tag, end - tag + 1);
    }
    return text;
}

StackWalker::StackWalker(unsigned options, const char* userSearchPath)
    : m_options(options | (userSearchPath != nullptr ? unsigned{SymBuildPath} : 0u)),
      m_userSearchPath(userSearchPath != nullptr ? userSearchPath : ""),
      m_debuggerAttached(IsDebuggerPresent()) {}

// libbacktrace has no way to release a state; the process's walker is never destroyed.
StackWalker::~StackWalker() = default;

bool StackWalker::LoadSymbols() {
    std::call_once(m_loadOnce, [this] { m_modulesLoaded = DoLoadSymbols(); });
    return m_modulesLoaded;
}

std::string StackWalker::BuildSearchPath() const {
    // Where libbacktrace looks for a separate debug file (next to the module, in its
    // ".debug" folder, under /usr/lib/debug); a user path comes first.
    std::string path;
    if (!m_userSearchPath.empty()) path += m_userSearchPath + ";";
    const std::string exeFolder = FolderOf(Utils::WideToUtf8(ExeFilePath()));
    if (!exeFolder.empty()) {
        path += exeFolder + ";";
        path += exeFolder + "/.debug;";
    }
    path += "/usr/lib/debug;";
    return path;
}

bool StackWalker::DoLoadSymbols() {
    if ((m_options & SymBuildPath) != 0) m_searchPath = BuildSearchPath();
    // Threaded: lookups from several threads share the one state.
    m_state = ::backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
    if (m_state == nullptr) {
        ReportDbgHelpError("Error while initializing libbacktrace", 0, 0);
        return false;
    }
    ReportSymInit(m_searchPath, 0, UserName());
    LoadModules();
    return true;
}

void StackWalker::LoadModules() {
    std::vector<ModuleEntry> modules;
    ::dl_iterate_phdr(CollectModule, &modules);
    const std::uint64_t mainBase = MainModuleBase();
    for (ModuleEntry& module : modules) {
        if (module.m_image.empty() || module.m_base == mainBase) module.m_image = Utils::WideToUtf8(ExeFilePath());
        const ModuleFacts& facts = FactsOf(module.m_image);
        const char* symType = SymTypeText(facts.m_symType);
        // ELF files carry no version resource: the file version is always unknown (0).
        ReportModuleLoad(module.m_image, BaseName(module.m_image), module.m_base, module.m_size, 0,
                         symType != nullptr ? symType : "-unknown-", facts.m_pdbName, 0);
    }
}

const StackWalker::ModuleFacts& StackWalker::FactsOf(const std::string& imagePath) {
    std::lock_guard<std::mutex> guard(m_factsMutex);
    auto found = m_facts.find(imagePath);
    if (found != m_facts.end()) return found->second;

    ModuleFacts facts;
    const ElfDebugFacts elf = ReadElfDebugFactsFromFile(imagePath);
    facts.m_pdbName = imagePath;
    if (elf.m_isElf) {
        facts.m_symType = elf.m_hasSymtab ? SymSym : SymExport;
        if (elf.m_hasDebugInfo) {
            facts.m_symType = SymPdb;
        } else {
            for (const std::string& candidate : SeparateDebugFileCandidates(imagePath, elf)) {
                if (::access(candidate.c_str(), R_OK) == 0) {
                    facts.m_symType = SymPdb;
                    facts.m_pdbName = candidate;
                    break;
                }
            }
        }
    }
    return m_facts.emplace(imagePath, facts).first->second;
}

std::vector<CapturedFrame> StackWalker::CaptureFrames(const FaultContext* context) {
    if (!LoadSymbols()) return {};
    std::vector<std::uint64_t> addresses;
    if (context != nullptr) {
        const std::size_t count = std::min<std::size_t>(context->m_frameCount, context->m_frames.size());
        addresses.assign(context->m_frames.begin(), context->m_frames.begin() + static_cast<std::ptrdiff_t>(count));
    } else {
        const boost::stacktrace::stacktrace stack(0, c_maxFrames);
        addresses.reserve(stack.size());
        for (const boost::stacktrace::frame& frame : stack) {
            addresses.push_back(reinterpret_cast<std::uint64_t>(frame.address()));
        }
    }
    return StepsFromAddresses(addresses.data(), addresses.size());
}

std::vector<CapturedFrame> StackWalker::StepsFromAddresses(const std::uint64_t* addresses, std::size_t count) {
    std::vector<CapturedFrame> steps;
    steps.reserve(count);
    int repetitions = 0;
    for (std::size_t i = 0; i < count; ++i) {
        CapturedFrame step{addresses[i], i + 1 < count ? addresses[i + 1] : 0};
        if (step.m_pc == step.m_returnAddress) {
            if (++repetitions > c_maxRepetitions) {
                ReportDbgHelpError("StackWalk64-Endless-Callstack!", 0, step.m_pc);
                break;
            }
        } else {
            repetitions = 0;
        }
        steps.push_back(step);
    }
    return steps;
}

bool StackWalker::ResolveAddress(std::uint64_t address, StackFrameRecord& out, bool isReturnAddress) {
    if (address == 0) return false;
    if (!LoadSymbols()) return false;
    out = StackFrameRecord();
    out.m_address = address;
    const std::uintptr_t lookup = static_cast<std::uintptr_t>(isReturnAddress ? address - 1 : address);

    PcInfo pc;
    ::backtrace_pcinfo(m_state, lookup, OnPcInfo, IgnoreError, &pc);
    SymInfo symbol;
    ::backtrace_syminfo(m_state, lookup, OnSymInfo, IgnoreError, &symbol);
    // The symbol table names the function that really runs there (not an inlined one),
    // with its full signature; the debug information knows functions it lacks.
    const std::string& raw = !symbol.m_name.empty() ? symbol.m_name : pc.m_function;
    if (!raw.empty()) {
        out.m_undFullName = Demangle(raw.c_str());
        out.m_undName = NameWithoutParameters(out.m_undFullName);
        out.m_name = out.m_undName;
        if (symbol.m_value != 0 && symbol.m_value <= address) out.m_offsetFromSymbol = address - symbol.m_value;
    } else {
        ReportDbgHelpError("backtrace_syminfo", 0, address);
    }

    if (!pc.m_file.empty()) {
        out.m_lineFileName = pc.m_file;
        out.m_lineNumber = static_cast<std::uint32_t>(std::max(pc.m_line, 0));
    } else {
        ReportDbgHelpError("backtrace_pcinfo", 0, address);
    }

    Dl_info module{};
    if (::dladdr(reinterpret_cast<void*>(lookup), &module) != 0 && module.dli_fbase != nullptr) {
        out.m_baseOfImage = reinterpret_cast<std::uint64_t>(module.dli_fbase);
        std::string image = module.dli_fname != nullptr ? module.dli_fname : "";
        if (image.empty() || out.m_baseOfImage == MainModuleBase()) image = Utils::WideToUtf8(ExeFilePath());
        out.m_loadedImageName = image;
        out.m_moduleName = BaseName(image);
        out.m_symType = FactsOf(image).m_symType;
        out.m_symTypeText = SymTypeText(out.m_symType);
    } else {
        ReportDbgHelpError("dladdr", 0, address);
    }
    return true;
}

void StackWalker::Format(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Output(line);
}

void StackWalker::ReportSymInit(const std::string& searchPath, unsigned symOptions, const std::string& userName) {
    Format("SymInit: Symbol-SearchPath: '%s', symOptions: %u, UserName: '%s'\n", searchPath.c_str(), symOptions,
           userName.c_str());
    utsname system{};
    if (::uname(&system) == 0) {
        int major = 0, minor = 0, patch = 0;
        std::sscanf(system.release, "%d.%d.%d", &major, &minor, &patch);
        Format("OS-Version: %d.%d.%d (%s %s)\n", major, minor, patch, system.sysname, system.version);
    }
}

void StackWalker::ReportModuleLoad(const std::string& image, const std::string& module, std::uint64_t base,
                                   std::uint64_t size, int result, const char* symType, const std::string& pdbName,
                                   std::uint64_t fileVersion) {
    if (fileVersion == 0) {
        Format("%s:%s (%p), size: %llu (result: %d), SymType: '%s', PDB: '%s'\n", image.c_str(), module.c_str(),
               reinterpret_cast<void*>(base), static_cast<unsigned long long>(size), result, symType, pdbName.c_str());
        return;
    }
    Format("%s:%s (%p), size: %llu (result: %d), SymType: '%s', PDB: '%s', fileVersion: %d.%d.%d.%d\n", image.c_str(),
           module.c_str(), reinterpret_cast<void*>(base), static_cast<unsigned long long>(size), result, symType,
           pdbName.c_str(), static_cast<int>((fileVersion >> 48) & 0xFFFF), static_cast<int>((fileVersion >> 32) & 0xFFFF),
           static_cast<int>((fileVersion >> 16) & 0xFFFF), static_cast<int>(fileVersion & 0xFFFF));
}

void StackWalker::ReportDbgHelpError(const char* function, int error, std::uint64_t address) {
    Format("ERROR: %s, GetLastError: %d (Address: %p)\n", function, error, reinterpret_cast<void*>(address));
}

void StackWalker::Output(const std::string& text) {
    if (m_debuggerAttached) std::fputs(text.c_str(), stderr);
}

StackWalker& GetStackWalker() {
    static StackWalker* walker = new StackWalker(StackWalker::OptionsAll, nullptr);
    return *walker;
}

}  // namespace Platform

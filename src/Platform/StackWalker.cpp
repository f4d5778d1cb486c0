/*
 * Turns stacks into lists of program counters, and program counters into function names. The first
 * capture or lookup lists the loaded modules through LoadSymbols; after that the list stays fixed
 * and is searched without a lock, while each entry's symbol table is read on demand under
 * m_symbolsMutex. CaptureFrames gathers addresses from the live stack or a fault record and pairs
 * them into steps. ResolveAddress finds the module, looks the address up in its table, then
 * demangles and shortens the name. Diagnostics pass through the virtual Report methods to Format
 * and Output.
 */
#include "Platform/StackWalker.h"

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
#include <vector>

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
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. A name that is
    // not mangled, such as "main", gives a non-zero status and is returned as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return demangled.get();
    return name;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both "app" and "/app" give an empty folder, which BuildSearchPath then leaves out.
std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string UserName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    // An entry that does not fit the buffer makes the call fail and the name empty; it is used
    // only in the SymInit diagnostic line.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return {};
}

// The main executable's load address: this code is linked into it.
std::uint64_t MainModuleBase() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&MainModuleBase), &info) == 0) return 0;
    return reinterpret_cast<std::uint64_t>(info.dli_fbase);
}

struct ModuleEntry {
    std::string m_image;
    std::uint64_t m_bias = 0;
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
};

// Callback of dl_iterate_phdr: appends one entry spanning all PT_LOAD segments, in run-time
// addresses. With bias 0x10000 and segments at 0x0 (size 0x1000) and 0x2000 (size 0x500), the
// range is 0x10000 to 0x12500. It returns 0 throughout because any other value would end the
// iteration.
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
    // Nothing loadable was found, so low still holds UINT64_MAX and must not be used.
    if (high == 0) return 0;
    ModuleEntry entry;
    entry.m_image = info->dlpi_name != nullptr ? info->dlpi_name : "";
    entry.m_bias = info->dlpi_addr;
    entry.m_low = info->dlpi_addr + low;
    entry.m_high = info->dlpi_addr + high;
    modules->push_back(entry);
    return 0;
}

}  // namespace

const char* SymTypeText(std::uint32_t type) {
    // Indexed by SymType, so the order must match that enum; type 9 and above gives null.
    static const char* const texts[] = {"-nosymbols-", "COFF", "CV", "PDB", "-exported-",
                                        "-deferred-", "SYM", "DIA", "Virtual"};
    return type < std::size(texts) ? texts[type] : nullptr;
}

std::string NameWithoutParameters(const std::string& name) {
    std::string text = name;
    // Compiler clones (" [clone .isra.0]") and trailing qualifiers of a member function.
    for (bool stripped = true; stripped;) {
        stripped = false;
        if (text.size() > 8 && text.back() == ']') {
            const std::size_t clone = text.rfind(" [clone ");
            if (clone != std::string::npos) {
                text.erase(clone);
                stripped = true;
                continue;
            }
        }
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
        // Scans backwards for the parenthesis that matches the last one, so nested ones in the
        // parameters are passed over: "f(void (*)(int))" becomes "f". When the match is the first
        // character the text is kept, since cutting there would leave an empty name.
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

// A user path switches SymBuildPath on even if the options lack it. The debugger is looked for
// only here, so attaching one later does not turn the diagnostics on. No modules are listed yet,
// which also means the virtual Report methods are not called during construction.
StackWalker::StackWalker(unsigned options, const char* userSearchPath)
    : m_options(options | (userSearchPath != nullptr ? unsigned{SymBuildPath} : 0u)),
      m_userSearchPath(userSearchPath != nullptr ? userSearchPath : ""),
      m_debuggerAttached(IsDebuggerPresent()) {}

StackWalker::~StackWalker() = default;

bool StackWalker::LoadSymbols() {
    // Concurrent first callers wait here until the list is complete. The Report methods run inside
    // this call, so an override must not call anything that comes back to LoadSymbols: it would
    // wait for itself.
    std::call_once(m_loadOnce, [this] { m_modulesLoaded = DoLoadSymbols(); });
    return m_modulesLoaded;
}

std::string StackWalker::BuildSearchPath() const {
    // Where separate debug files are looked for (next to the module, in its ".debug"
    // folder, under /usr/lib/debug); a user path comes first.
    std::string path;
    if (!m_userSearchPath.empty()) path += m_userSearchPath + ";";
    // For an executable in /opt/app the result is "/opt/app;/opt/app/.debug;/usr/lib/debug;".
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
    ReportSymInit(m_searchPath, 0, UserName());

    std::vector<ModuleEntry> entries;
    ::dl_iterate_phdr(CollectModule, &entries);
    const std::uint64_t mainBase = MainModuleBase();
    const std::string exePath = Utils::WideToUtf8(ExeFilePath());
    m_modules.reserve(entries.size());
    for (const ModuleEntry& entry : entries) {
        Module module;
        // The loader lists the main program under an empty name, so the executable's path stands
        // in for it; the load address is a second way to recognise it.
        module.m_image = (entry.m_image.empty() || entry.m_low == mainBase) ? exePath : entry.m_image;
        module.m_bias = entry.m_bias;
        module.m_low = entry.m_low;
        module.m_high = entry.m_high;
        // Starts as the module itself and changes only when a separate debug file is chosen;
        // SymbolsOf compares the two names to see whether there is another file to read.
        module.m_pdbName = module.m_image;
        const ElfDebugFacts facts = ReadElfDebugFactsFromFile(module.m_image);
        if (facts.m_isElf) {
            // The best source wins: debug information, then a full symbol table, then exported
            // names. A file that is not ELF stays SymNone.
            module.m_symType = facts.m_hasDebugInfo ? SymPdb : facts.m_hasSymtab ? SymSym : SymExport;
            if (!facts.m_hasDebugInfo) {
                for (const std::string& candidate : SeparateDebugFileCandidates(module.m_image, facts)) {
                    // The first readable candidate is taken; its content is not examined until
                    // SymbolsOf reads it.
                    if (IsRegularFile(candidate) && ::access(candidate.c_str(), R_OK) == 0) {
                        module.m_symType = SymPdb;
                        module.m_pdbName = candidate;
                        break;
                    }
                }
            }
        }
        const char* symType = SymTypeText(module.m_symType);
        // ELF files carry no version resource: the file version is always unknown (0).
        ReportModuleLoad(module.m_image, BaseName(module.m_image), module.m_low, module.m_high - module.m_low, 0,
                         symType != nullptr ? symType : "-unknown-", module.m_pdbName, 0);
        // Must come after the report, which still reads the strings moved away here.
        m_modules.push_back(std::move(module));
    }
    return true;
}

// The returned pointer stays valid because the list no longer grows once loaded. The upper bound
// is exclusive, and an address in a gap between two segments of a module still counts as inside
// it.
StackWalker::Module* StackWalker::ModuleOf(std::uint64_t address) {
    for (Module& module : m_modules) {
        if (address >= module.m_low && address < module.m_high) return &module;
    }
    return nullptr;
}

const ElfSymbolTable& StackWalker::SymbolsOf(Module& module) {
    // Covers both the check and the reading, so a table is read once and other threads wait for
    // it. The returned reference outlives the lock because a table, once stored, is not replaced.
    std::lock_guard<std::mutex> guard(m_symbolsMutex);
    if (!module.m_symbols) {
        auto table = std::make_unique<ElfSymbolTable>(ElfSymbolTable::ReadFile(module.m_image));
        // A stripped module's full table may live in its separate debug file.
        if (!table->IsFull() && module.m_pdbName != module.m_image) {
            const ElfFileReader debugFile(module.m_pdbName);
            if (debugFile.IsOpen()) {
                ElfSymbolTable full = ElfSymbolTable::Read(debugFile.Reader(), debugFile.Size(), SHT_SYMTAB);
                // An empty table from the debug file must not displace the exported names already
                // read.
                if (!full.Empty()) *table = std::move(full);
            }
        }
        module.m_symbols = std::move(table);
    }
    return *module.m_symbols;
}

std::vector<CapturedFrame> StackWalker::CaptureFrames(const FaultContext* context) {
    if (!LoadSymbols()) return {};
    std::vector<std::uint64_t> addresses;
    if (context != nullptr) {
        // The recorded count is clamped to the array's size, so the copy stays within m_frames.
        const std::size_t count = std::min<std::size_t>(context->m_frameCount, context->m_frames.size());
        addresses.assign(context->m_frames.begin(), context->m_frames.begin() + static_cast<std::ptrdiff_t>(count));
        const std::uint64_t caller = count > 0 ? FramelessCaller(*context) : 0;
        // Puts the missing caller right behind the faulting address: with caller B, the chain A, C
        // becomes A, B, C. If the chain already has B in second place, nothing is added, so it is
        // not listed twice.
        if (caller != 0 && (count < 2 || addresses[1] != caller)) addresses.insert(addresses.begin() + 1, caller);
    } else {
        // Skips no frames, so the capturing functions themselves are part of the result; the depth
        // ends at c_maxFrames.
        const boost::stacktrace::stacktrace stack(0, c_maxFrames);
        addresses.reserve(stack.size());
        for (const boost::stacktrace::frame& frame : stack) {
            addresses.push_back(reinterpret_cast<std::uint64_t>(frame.address()));
        }
    }
    return StepsFromAddresses(addresses.data(), addresses.size());
}

// The frame-pointer chain of a fault begins with the frame the faulting function set up. Code
// that had set up none (a call through a bad pointer, a function built without frame pointers,
// the first instruction of a function) has its return address on top of the stack instead,
// and its caller is missing from the chain: that return address, or 0 when the faulting
// function had its frame. Tells them apart by the function's entry: endbr64 (optional),
// push %rbp, mov %rsp,%rbp.
std::uint64_t StackWalker::FramelessCaller(const FaultContext& context) {
    // Without the full set of recorded stack words there is nothing to rely on, so the chain is
    // left as it is.
    if (context.m_topWordCount < context.m_topWords.size()) return 0;
    const std::uint64_t pc = context.m_frames[0];
    std::uint64_t start = 0;
    Module* module = ModuleOf(pc);
    // No known function at the address, as after a call through a bad pointer: no entry code ran,
    // so the return address is still on top.
    if (module == nullptr || SymbolsOf(*module).Find(pc - module->m_bias, &start) == nullptr)
        return context.m_topWords[0];
    start += module->m_bias;
    static constexpr unsigned char c_endbr64[] = {0xF3, 0x0F, 0x1E, 0xFA};
    static constexpr unsigned char c_pushRbp = 0x55;
    static constexpr unsigned char c_movRspRbp[] = {0x48, 0x89, 0xE5};
    constexpr std::size_t c_entryBytes = sizeof c_endbr64 + 1 + sizeof c_movRspRbp;
    // The entry bytes are read from memory below, so they must lie within the module.
    if (start > pc || start + c_entryBytes > module->m_high) return context.m_topWords[0];
    const auto* code = reinterpret_cast<const unsigned char*>(start);
    const std::size_t push = std::equal(std::begin(c_endbr64), std::end(c_endbr64), code) ? sizeof c_endbr64 : 0;
    const bool framed =
        code[push] == c_pushRbp && std::equal(std::begin(c_movRspRbp), std::end(c_movRspRbp), code + push + 1);
    // Example with endbr64 at 0x1000: push is 4, so up to 0x1004 the push has not run and the
    // return address is on top. At 0x1005 the saved %rbp covers it, so it is the second word.
    // Beyond that 0 is returned and the chain is used unchanged.
    if (!framed || pc <= start + push) return context.m_topWords[0];
    if (pc == start + push + 1) return context.m_topWords[1];  // the caller's frame pointer is on top
    return 0;
}

std::vector<CapturedFrame> StackWalker::StepsFromAddresses(const std::uint64_t* addresses, std::size_t count) {
    std::vector<CapturedFrame> steps;
    steps.reserve(count);
    int repetitions = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Addresses A, B, C give the steps (A,B), (B,C), (C,0); the outermost frame returns to 0.
        CapturedFrame step{addresses[i], i + 1 < count ? addresses[i + 1] : 0};
        if (step.m_pc == step.m_returnAddress) {
            // Recursion from a single call site also yields equal neighbours, so up to 1000 in a
            // row are kept; the next one is reported and ends the walk. Any differing pair starts
            // the count again.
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

// False, for address 0 or when loading failed, comes before the record is touched. True does not
// promise a name: an address without a symbol still returns true, with the name fields empty.
bool StackWalker::ResolveAddress(std::uint64_t address, StackFrameRecord& out, bool isReturnAddress) {
    if (address == 0) return false;
    if (!LoadSymbols()) return false;
    out = StackFrameRecord();
    out.m_address = address;
    // A call can be the last instruction of a function. If it ends at 0x100F, its return address
    // 0x1010 may already belong to the next function, while 0x100F still lies in the caller.
    const std::uint64_t lookup = isReturnAddress ? address - 1 : address;

    std::string raw;
    std::uint64_t start = 0;
    if (Module* module = ModuleOf(lookup)) {
        // The table holds the file's own addresses, so the bias is taken off for the lookup and
        // added back to the start found.
        if (const char* name = SymbolsOf(*module).Find(lookup - module->m_bias, &start)) {
            raw = name;
            start += module->m_bias;
        }
        out.m_baseOfImage = module->m_low;
        out.m_loadedImageName = module->m_image;
        out.m_moduleName = BaseName(module->m_image);
        out.m_symType = module->m_symType;
        out.m_symTypeText = SymTypeText(module->m_symType);
    } else {
        // A module loaded after the list was made: its exported names only.
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_fbase != nullptr) {
            if (info.dli_sname != nullptr) {
                raw = info.dli_sname;
                start = reinterpret_cast<std::uint64_t>(info.dli_saddr);
            }
            out.m_baseOfImage = reinterpret_cast<std::uint64_t>(info.dli_fbase);
            out.m_loadedImageName = info.dli_fname != nullptr ? info.dli_fname : "";
            out.m_moduleName = BaseName(out.m_loadedImageName);
            out.m_symType = SymExport;
            out.m_symTypeText = SymTypeText(SymExport);
        } else {
            ReportDbgHelpError("dladdr", 0, address);
        }
    }

    // A symbol version ("memcpy@GLIBC_2.14") is no part of the name.
    if (const std::size_t at = raw.find('@'); at != std::string::npos && at != 0) raw.erase(at);
    if (!raw.empty()) {
        out.m_undFullName = Demangle(raw.c_str());
        out.m_undName = NameWithoutParameters(out.m_undFullName);
        out.m_name = out.m_undName;
        // Counted from the original address, not the one looked up: return address 0x1010 in a
        // function at 0x1000 gives 0x10. An unknown start leaves the offset at 0.
        if (start != 0 && start <= address) out.m_offsetFromSymbol = address - start;
    } else {
        ReportDbgHelpError("SymbolLookup", 0, address);
    }
    return true;
}

void StackWalker::Format(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Output longer than 1023 characters is cut, which drops the closing newline as well.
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
        // Reads the leading numbers only: "5.15.0-91-generic" gives 5, 15 and 0. Parts that are
        // absent keep their 0.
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
    // The version packs four 16-bit fields, highest first: 0x0001000200030004 prints as 1.2.3.4.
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
    // Allocated and not deleted, so the walker remains usable while static objects are destroyed
    // at exit. The initialisation of a local static is thread-safe, so concurrent first callers
    // get the same walker.
    static StackWalker* walker = new StackWalker(StackWalker::OptionsAll, nullptr);
    return *walker;
}

}  // namespace Platform

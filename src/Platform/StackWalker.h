#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ElfSymbols.h"

namespace Platform {

struct FaultContext;

// One step of a walk: the frame's program counter and the address it returns to.
struct CapturedFrame {
    std::uint64_t m_pc = 0;
    std::uint64_t m_returnAddress = 0;
};

// How much symbol information a module has.
enum SymType : std::uint32_t {
    SymNone = 0,
    SymCoff = 1,
    SymCv = 2,
    SymPdb = 3,     // full debug information (DWARF in the file or in a separate debug file)
    SymExport = 4,  // exported (dynamic) symbols only
    SymDeferred = 5,
    SymSym = 6,     // a full symbol table without debug information
    SymDia = 7,
    SymVirtual = 8,
};

// The text of a symbol type; null outside the table.
const char* SymTypeText(std::uint32_t type);

// What one address resolves to.
struct StackFrameRecord {
    std::uint64_t m_address = 0;  // 0: no record
    std::string m_name;           // the function's name (demangled, without parameters)
    std::string m_undName;        // the same without its parameter list
    std::string m_undFullName;    // the complete demangled name
    std::uint64_t m_offsetFromSymbol = 0;
    std::uint32_t m_offsetFromLine = 0;
    std::uint32_t m_lineNumber = 0;
    std::string m_lineFileName;
    std::uint32_t m_symType = SymNone;
    const char* m_symTypeText = nullptr;
    std::string m_moduleName;
    std::uint64_t m_baseOfImage = 0;
    std::string m_loadedImageName;
};

// The name without its trailing parameter list, qualifiers and ABI tags: "ns::f[abi:cxx11](int) const" -> "ns::f".
std::string NameWithoutParameters(const std::string& name);

// Captures stacks and resolves addresses to functions. The modules are listed once, at
// the first capture or resolution (modules loaded later are found only by their exported
// names); a module's symbol table is read at the first lookup inside it: the full table
// of the file or of its separate debug file, else the exported one. Safe for concurrent
// use. Diagnostics go to Output.
class StackWalker {
public:
    enum Options : unsigned {
        RetrieveFileVersion = 0x08,
        SymBuildPath = 0x10,
        SymUseSymSrv = 0x20,
        OptionsAll = 0x3F,
    };
    static constexpr int c_maxRepetitions = 1000;
    static constexpr std::size_t c_maxFrames = 4096;

    StackWalker(unsigned options, const char* userSearchPath);
    virtual ~StackWalker();
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // The calling thread's frames (context null) or the frames recorded at a fault,
    // innermost first. Empty when the symbol machinery could not be set up.
    std::vector<CapturedFrame> CaptureFrames(const FaultContext* context);

    // Pairs the addresses into steps; stops when more than c_maxRepetitions consecutive
    // steps return to their own program counter (a stack that loops).
    std::vector<CapturedFrame> StepsFromAddresses(const std::uint64_t* addresses, std::size_t count);

    // Fills the record (on failure everything but the address stays empty). A return
    // address is looked up one byte back, inside the call that returns there.
    [[nodiscard]] bool ResolveAddress(std::uint64_t address, StackFrameRecord& out, bool isReturnAddress = true);

    [[nodiscard]] bool LoadSymbols();

    // The folders searched for separate debug files, each followed by ";".
    const std::string& SearchPath() const { return m_searchPath; }

protected:
    virtual void ReportSymInit(const std::string& searchPath, unsigned symOptions, const std::string& userName);
    virtual void ReportModuleLoad(const std::string& image, const std::string& module, std::uint64_t base,
                                  std::uint64_t size, int result, const char* symType, const std::string& pdbName,
                                  std::uint64_t fileVersion);
    virtual void ReportDbgHelpError(const char* function, int error, std::uint64_t address);
    // Writes a diagnostic line to the debugger's view: standard error while a debugger is attached.
    virtual void Output(const std::string& text);

private:
    struct Module {
        std::string m_image;
        std::uint64_t m_bias = 0;  // run-time address minus the file's own address
        std::uint64_t m_low = 0;   // run-time range of its loaded segments
        std::uint64_t m_high = 0;
        std::uint32_t m_symType = SymNone;
        std::string m_pdbName;                     // where its symbols come from
        std::unique_ptr<ElfSymbolTable> m_symbols;  // read at the first lookup
    };

    bool DoLoadSymbols();
    std::string BuildSearchPath() const;
    Module* ModuleOf(std::uint64_t address);
    std::uint64_t FramelessCaller(const FaultContext& context);
    const ElfSymbolTable& SymbolsOf(Module& module);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const unsigned m_options;
    const std::string m_userSearchPath;
    const bool m_debuggerAttached;
    std::string m_searchPath;
    std::once_flag m_loadOnce;
    bool m_modulesLoaded = false;
    std::vector<Module> m_modules;  // fixed once loaded
    std::mutex m_symbolsMutex;
};

// The process's walker (all options, no user search path); created on first use.
StackWalker& GetStackWalker();

}  // namespace Platform

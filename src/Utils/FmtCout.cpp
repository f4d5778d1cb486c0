#include "Utils/FmtCout.h"

#include <cstdio>
#include <memory>

#include "Utils/DebugLogFile.h"
#include "Utils/GlobalMutex.h"
#include "Utils/StringUtils.h"

namespace Utils {

namespace {

// Constant-initialised and never destroyed, so that static initialisers, exit handlers
// and static destructors can all print.
union ProcessConsole {
    constexpr ProcessConsole() : console() {}
    ~ProcessConsole() {}
    FmtCout console;
};
constinit ProcessConsole g_process;

// Guarded by the process-wide Utils lock; never freed while installed.
FmtCout::Sink* g_pSink = nullptr;

}  // namespace

FmtCout& FmtCout::Instance() { return g_process.console; }

void FmtCout::Output(const std::wstring& text) {
    GlobalMutexLock();
    GlobalMutexGuard guard;
    if (g_pSink != nullptr) {
        (*g_pSink)(text);
        return;
    }
    std::string line = WideToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void FmtCout::Output(const std::string& text) { Output(AnsiToWide(text)); }

void FmtCout::SetSink(Sink sink) {
    std::unique_ptr<Sink> previous;
    GlobalMutexLock();
    GlobalMutexGuard guard;
    previous.reset(g_pSink);
    g_pSink = sink ? new Sink(std::move(sink)) : nullptr;
}

void ConsolePrint(const std::string& text) {
    DebugLogFile::Write(text, true);
    FmtCout::Instance().Write(text);
}

}  // namespace Utils

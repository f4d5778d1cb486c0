#pragma once

#include <functional>
#include <string>

#include "Utils/FmtOutput.h"

namespace Utils {

// The console: UTF-8 lines on standard output, each written and flushed whole under the
// process-wide Utils lock, so lines of different threads never interleave. The one
// instance exists before any code runs and lives until the process ends.
class FmtCout final : public FmtOutput {
public:
    using Sink = std::function<void(const std::wstring&)>;

    constexpr FmtCout() = default;
    static FmtCout& Instance();

    // One line each; narrow text is UTF-8.
    void Output(const std::wstring& text) override;
    void Output(const std::string& text) override;
    void Write(const std::wstring& text) { Output(text); }
    void Write(const std::string& text) { Output(text); }

    // Lines go to the sink instead of standard output (the self-check runner silences or
    // collects them); an empty sink restores the console.
    static void SetSink(Sink sink);
};

// Prints a ready line on the console and keeps a stamped copy in the early debug log.
void ConsolePrint(const std::string& text);

}  // namespace Utils

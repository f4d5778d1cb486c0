#include "Platform/LinuxImpl/DebugLogLine.h"

#include <cstdio>

#include "Utils/StringUtils.h"

namespace Win32::details {

namespace {

// Stands in for the early debug log until that channel exists: standard error, one line.
void WriteLine(const std::wstring& line) {
    const std::string text = Utils::WideToUtf8(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void WriteDebugLogLine(const std::wstring& line) { WriteLine(line); }

}  // namespace Win32::details

#pragma once

#include <string>

namespace Win32::details {

// One line (without time stamp) for the early debug log.
void WriteDebugLogLine(const std::wstring& line);

}  // namespace Win32::details

/*
 * Passes each line on unchanged to the debug log file's writer.
 */
#include "Platform/LinuxImpl/DebugLogLine.h"

#include "Utils/DebugLogFile.h"

namespace Win32::details {

void WriteDebugLogLine(const std::wstring& line) { Utils::DebugLogFile::Write(line, false); }

}  // namespace Win32::details

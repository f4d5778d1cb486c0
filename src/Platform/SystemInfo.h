#pragma once

#include <string>

namespace Platform {

// The name of the process's (effective) user; "OBUser" when it cannot be found. There
// are no account domains here, so both forms give the account name.
std::wstring UserName(bool accountOnly);

// The (effective) user's home folder in the account database; empty when unknown.
std::string AccountHomeDir();

// The host name; empty when it cannot be read.
std::wstring ComputerName();

// There is no message box: the caption and the text go to standard error as one block.
// Returns 1 (the box's "OK").
int ShowErrorBox(const std::string& text, const std::string& caption);

// The system's text for the calling thread's errno; empty when errno is 0.
std::wstring FormatLastError();

}  // namespace Platform

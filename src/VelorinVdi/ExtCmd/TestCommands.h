#pragma once

// The two commands of the external-command test server.

#include <string>
#include <vector>

namespace VelorinVdi::ExtCmd {

// The sum of the arguments as 32-bit signed integers, wrapping around; "0" for none. A word
// that is no such integer throws Utils::BadLexicalCast.
std::wstring CmdAdd(const std::vector<std::wstring>& args);

// The full paths of the entries of the folder given (or of the current one), one a line. A
// path that is no folder throws ESS::Exception "not a folder: <path>"; more than one
// argument "Expected max 1 arg -- directory".
std::wstring CmdDir(const std::vector<std::wstring>& args);

}  // namespace VelorinVdi::ExtCmd

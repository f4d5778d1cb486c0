#pragma once

// The media process's argument list from its launch template: the template is split at
// each blank first and its placeholders filled afterwards, so a value with blanks stays one
// argument, and a piece left empty (a placeholder whose value is empty) is no argument.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace AppVdi::Client {

// The values of the template's four placeholders, in order: application path, media log
// folder, WebSocket port, reconnect interval.
inline constexpr std::size_t c_substCount = 4;

// The arguments and a printable text of them ("<position>: <argument>" lines). An empty
// template gives neither. Throws VelorinVdi::Common::JsArgsError for a template that cannot
// be filled; subst holds c_substCount values.
std::pair<std::vector<std::wstring>, std::wstring> ProcessSubstitutionArgs(const std::wstring& jsArgs,
                                                                           const std::vector<std::wstring>& subst);

}  // namespace AppVdi::Client

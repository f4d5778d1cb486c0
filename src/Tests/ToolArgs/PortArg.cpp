#include "Tests/ToolArgs/PortArg.h"

#include <fmt/format.h>

#include "Utils/FmtCout.h"

namespace ToolArgs {

std::optional<int> PortArg(const std::string& text, int minPort) {
    // At most five digits: no sign, no blanks, nothing that could overflow.
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    const int port = digits ? std::stoi(text) : -1;
    if (port >= minPort && port <= 65535) return port;
    Utils::FmtCout::Instance().Write(fmt::format("error: bad port '{}' (a number, {}..65535)", text, minPort));
    return std::nullopt;
}

}  // namespace ToolArgs

#pragma once

// The reason a close frame carries: the UTF-8 text cut at a character's start to the
// protocol's 123 bytes (a longer one could not be sent at all).

#include <string>

namespace VelorinVdi::Common {

std::string CloseReasonText(std::string utf8);

}  // namespace VelorinVdi::Common

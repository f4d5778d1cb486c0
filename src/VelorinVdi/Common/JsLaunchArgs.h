#pragma once

// The command line of the media process that the client side launches: a template
// (configuration key VelVdiJsArgs) whose four "{}" are filled, in order, with the
// application path, the media log folder, the WebSocket port and the reconnect interval in
// milliseconds, each as text.

#include <cstddef>
#include <string>

#include "ESS/Exceptions.h"

namespace VelorinVdi::Common {

class JsArgsError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// Longer command lines are refused (a Windows command line's limit, where the template
// comes from), so a width in the template cannot ask for any amount of memory.
inline constexpr std::size_t c_maxJsArgsLength = 32767;

// The default template. The remote-debugging port and the disabled sandbox open the media
// process to every local process, so they are in it only in debug mode.
std::string DefaultJsArgs(bool debugMode);

// Throws JsArgsError "bad launch template '<template>': <reason>" when the template cannot
// be filled with four texts (a placeholder past the fourth, a bad format, a result longer
// than c_maxJsArgsLength for short texts).
void CheckJsArgs(const std::string& jsArgs);

// The filled template; an empty template gives an empty text. Throws JsArgsError
// "Configuration key 'VelVdiJsArgs': bad launch template '<template>': <reason>".
std::string FillJsArgs(const std::string& jsArgs, const std::string& appPath, const std::string& logDir,
                       const std::string& wsPort, const std::string& reconnIntervalMs);

}  // namespace VelorinVdi::Common

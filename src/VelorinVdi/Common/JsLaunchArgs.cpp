#include "VelorinVdi/Common/JsLaunchArgs.h"

#include <fmt/format.h>

#include "ESS/Raise.h"
#include "Utils/StringUtils.h"

namespace VelorinVdi::Common {

namespace {

constexpr const char* c_debugArgs =
    "{} --remote-debugging-port=8888 --start-hidden --enable-media-stream "
    "--autoplay-policy=no-user-gesture-required --no-sandbox --log-dir={} --ws-port={} --ws-reconn-interval-ms={}";
constexpr const char* c_args =
    "{} --start-hidden --enable-media-stream --autoplay-policy=no-user-gesture-required --log-dir={} --ws-port={} "
    "--ws-reconn-interval-ms={}";

// The filled template, or the reason why it cannot be filled. The length is counted
// before anything is written.
std::string Fill(const std::string& jsArgs, const std::string& appPath, const std::string& logDir,
                 const std::string& wsPort, const std::string& reconnIntervalMs, std::string& reason) {
    try {
        const std::size_t length = fmt::formatted_size(fmt::runtime(jsArgs), appPath, logDir, wsPort, reconnIntervalMs);
        if (length > c_maxJsArgsLength) {
            reason = "the command line would be " + std::to_string(length) + " characters long, more than " +
                     std::to_string(c_maxJsArgsLength);
            return {};
        }
        return fmt::format(fmt::runtime(jsArgs), appPath, logDir, wsPort, reconnIntervalMs);
    } catch (const fmt::format_error& e) {
        reason = *e.what() != 0 ? e.what() : "bad format";
        return {};
    }
}

[[noreturn]] void Raise(const std::string& prefix, const std::string& jsArgs, const std::string& reason) {
    ESS::Throw<JsArgsError>(ESS_LOCATION,
                            Utils::Utf8ToWide(prefix + "bad launch template '" + jsArgs + "': " + reason));
}

}  // namespace

std::string DefaultJsArgs(bool debugMode) { return debugMode ? c_debugArgs : c_args; }

void CheckJsArgs(const std::string& jsArgs) {
    std::string reason;
    static_cast<void>(Fill(jsArgs, "app", "log", "10120", "5000", reason));
    if (!reason.empty()) Raise("", jsArgs, reason);
}

std::string FillJsArgs(const std::string& jsArgs, const std::string& appPath, const std::string& logDir,
                       const std::string& wsPort, const std::string& reconnIntervalMs) {
    std::string reason;
    std::string line = Fill(jsArgs, appPath, logDir, wsPort, reconnIntervalMs, reason);
    if (!reason.empty()) Raise("Configuration key 'VelVdiJsArgs': ", jsArgs, reason);
    return line;
}

}  // namespace VelorinVdi::Common

/*
 * Reads the payload size from the application's configuration and checks it against the caller's
 * limit. A missing key gives the default, while a bad value is reported on the console and gives
 * nothing, so the caller can tell the two apart.
 */
#include "Tests/TranspTests/TranspTestSettings.h"

#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/CfgExtensions.h"
#include "Utils/FmtCout.h"
#include "Utils/LexicalCastV2.h"

namespace TranspTests {

namespace {

// Read by exact name below.
const AppUtils::RawCfgKey g_payloadSizeKey("VelTranspTestPayloadSize");

// Rejects signs, blanks and empty text before the conversion, whatever the cast itself would
// accept.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<std::uint64_t> PayloadSizeSetting(std::uint64_t maxSize) {
    const std::optional<std::string> text = AppUtils::AppConfigInstance().GetRawValue("VelTranspTestPayloadSize");
    if (!text) return 512;
    const auto size = AllDigits(*text) ? LexicalCastOpt<std::uint64_t>(*text) : std::nullopt;
    // The limit itself is allowed: with a maxSize of 1520, 1520 passes and 1521 is an error. The
    // default of 512 is returned earlier, without this check.
    if (size && *size <= maxSize) return size;
    Utils::FmtCout::Instance().Write("error: bad VelTranspTestPayloadSize '" + *text + "' (a number, 0.." +
                                     std::to_string(maxSize) + ")");
    return std::nullopt;
}

}  // namespace TranspTests

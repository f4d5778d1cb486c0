/*
 * Splits a text into a host and a port number, falling back on the caller's default when the text
 * names no host.
 */
#include "ObNet/Addr.h"

#include <utility>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Utils/LexicalCastV2.h"

namespace ObNet {

Addr::Addr(const std::string& text, std::string defaultHost) {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        ip = text.substr(0, colon);
        port = LexicalCast<std::int32_t>(text.substr(colon + 1));
        return;
    }
    if (defaultHost.empty()) ESS_THROW(ESS::Exception, "Default IP is empty for " + text);
    ip = std::move(defaultHost);
    port = LexicalCast<std::int32_t>(text);
}

}  // namespace ObNet

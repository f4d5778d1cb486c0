#pragma once

// The "id_orig" of a "recv" text the bridge wrote for its peer: the far side's "send" that
// a refusal of the text answers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace VelorinVdi::Ws2VirtCh {

// Empty for any other text: another type, no whole-number "id_orig", not JSON.
std::optional<std::int64_t> RecvOriginId(std::string_view utf8);

}  // namespace VelorinVdi::Ws2VirtCh

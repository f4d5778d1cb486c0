#pragma once

// How JSON string values built from wide text hold that text as bytes. A wide text may carry
// lone UTF-16 surrogates (text that came from UTF-16 peers), which UTF-8 cannot hold; the
// writer must still see them to escape them as \uXXXX. So the bytes are UTF-8 extended to
// surrogates (each lone surrogate as its three-byte sequence), and valid UTF-8 reads the same.

#include <string>
#include <string_view>

namespace Utils::JsonTextBytes {

// A surrogate pair stored as two units is joined into its character; values past U+10FFFF
// are skipped.
std::string FromWide(std::wstring_view text);
// The reverse; bytes that start no valid sequence are skipped.
std::wstring ToWide(std::string_view bytes);

}  // namespace Utils::JsonTextBytes

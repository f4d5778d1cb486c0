#pragma once

#include <cstdint>

namespace ObLogV2 {

// The key of the enciphered log file's keystream. It only keeps log text from casual
// reading (anyone with the program can decode), so it is a setting, not a secret; the
// log set-up may change it from the configuration before any enciphered file is made.
constexpr std::uint32_t c_defaultLogFileKey = 0x6D3A94C7;

std::uint32_t LogFileKey();
void SetLogFileKey(std::uint32_t key);

}  // namespace ObLogV2

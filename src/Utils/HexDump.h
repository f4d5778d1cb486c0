#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Utils {

// Bytes as lower-case hexadecimal pairs separated by single blanks ("00 0f 19").
// With maxBytes above 0 and below size, only that many bytes are shown, followed by a
// blank and the cut marker. pData must not be null, even for a size of 0.
void DumpToHexString(const void* pData, std::size_t size, std::string& out,
                     std::size_t maxBytes = 0, const std::string& cutMarker = "(...)");

std::string DumpToHexString(const void* pData, std::size_t size, std::size_t maxBytes = 0);

// The whole vector, no limit; an empty vector gives the empty text.
void DumpToHexString(const std::vector<unsigned char>& data, std::string& out);

}  // namespace Utils

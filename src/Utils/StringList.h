#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Utils/IStoragable.h"

namespace Utils {

// A text as a list of lines (no line terminators), in order.
class StringList : public IStoragable, public std::vector<std::string> {
public:
    StringList() = default;
    // Cuts the text at CR and LF, adjacent separators merged into one; an empty text
    // gives no lines at all.
    StringList(const char* text, std::size_t length);

    // Each line followed by LF.
    void Save(std::ostream& stream) const override;
    // Replaces the lines with those of the stream, split at LF: a text ending with LF
    // gives a last empty line, an empty stream one empty line.
    void Load(std::istream& stream) override;
};

}  // namespace Utils

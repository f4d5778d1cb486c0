#pragma once

#include <string>
#include <vector>

namespace Platform {

// The argv/envp shape of a list of texts: a pointer to each text, then a null pointer.
// The pointers stay valid while texts is neither changed nor destroyed.
inline std::vector<char*> ArgvPointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace Platform

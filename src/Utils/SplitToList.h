#pragma once

#include <string>

#include "Utils/ManagedList.h"

namespace Utils {

// Replaces the list's strings with the parts of text between the occurrences of delimiter
// (left to right, not overlapping; the part after the last one included). An empty
// delimiter makes the whole text the only part. With skipEmpty, empty parts are dropped.
void SplitToList(const std::string& text, const std::string& delimiter, ManagedList<std::string>& list, bool skipEmpty);

}  // namespace Utils

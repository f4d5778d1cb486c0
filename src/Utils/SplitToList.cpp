/*
 * Finds the delimiters from left to right and adds each stretch between them as a new string.
 */
#include "Utils/SplitToList.h"

namespace Utils {

namespace {

void AddPart(ManagedList<std::string>& list, const std::string& text, std::size_t begin, std::size_t end, bool skipEmpty) {
    if (skipEmpty && begin == end) return;
    list.Add(new std::string(text, begin, end - begin));
}

}  // namespace

void SplitToList(const std::string& text, const std::string& delimiter, ManagedList<std::string>& list, bool skipEmpty) {
    list.Resize(0);
    // An empty delimiter would match at start forever, so it never reaches the loop.
    if (delimiter.empty()) {
        AddPart(list, text, 0, text.size(), skipEmpty);
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(delimiter, start);
        if (found == std::string::npos) {
            AddPart(list, text, start, text.size(), skipEmpty);
            return;
        }
        AddPart(list, text, start, found, skipEmpty);
        // For "a,,b" and "," start goes 0, 2, 3, giving "a", "" and "b".
        start = found + delimiter.size();
    }
}

}  // namespace Utils

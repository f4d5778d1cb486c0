#include "PfrToStr/Details/TypeName.h"

namespace PfrToStr::details {

std::string CutTypeName(const std::string& name, std::size_t depth) {
    if (depth == 0 || name.size() < 2) return name;
    std::size_t found = 0;
    // Scans backwards; a separator is searched for only in front of the last one found,
    // so ":::" counts once.
    std::size_t end = name.size();
    while (end >= 2) {
        const std::size_t pos = name.rfind("::", end - 2);
        if (pos == std::string::npos) break;
        if (++found == depth) return name.substr(pos + 2);
        end = pos;
    }
    return name;
}

}  // namespace PfrToStr::details

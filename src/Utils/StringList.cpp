#include "Utils/StringList.h"

#include <istream>
#include <ostream>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

namespace Utils {

StringList::StringList(const char* text, std::size_t length) {
    if (length == 0) return;
    const std::string copy(text, length);
    boost::algorithm::split(static_cast<std::vector<std::string>&>(*this), copy, boost::algorithm::is_any_of("\r\n"),
                            boost::algorithm::token_compress_on);
}

void StringList::Save(std::ostream& stream) const {
    for (const std::string& line : *this) {
        stream << line << '\n';
        stream.flush();
    }
}

void StringList::Load(std::istream& stream) {
    clear();
    std::string line;
    for (;;) {
        std::getline(stream, line);
        push_back(line);
        // The end of the stream, or a read error, ends the list with what was read.
        if (!stream.good()) break;
    }
}

}  // namespace Utils

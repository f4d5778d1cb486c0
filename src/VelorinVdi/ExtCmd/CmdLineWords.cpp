#include "VelorinVdi/ExtCmd/CmdLineWords.h"

#include <boost/tokenizer.hpp>

namespace VelorinVdi::ExtCmd {

std::vector<std::wstring> CmdLineWords(const std::wstring& text) {
    // No escape character: a backslash is an ordinary character of a word (paths).
    using Separator = boost::escaped_list_separator<wchar_t>;
    const Separator separator(std::wstring(), std::wstring(L" "), std::wstring(L"\""));
    const boost::tokenizer<Separator, std::wstring::const_iterator, std::wstring> words(text, separator);
    return {words.begin(), words.end()};
}

}  // namespace VelorinVdi::ExtCmd

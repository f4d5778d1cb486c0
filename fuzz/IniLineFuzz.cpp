// One INI line at a time: the token reader (comments, quotes) and the item of a line.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Utils/IniFile.h"
#include "Utils/IniFileParser.h"
#include "Utils/StringUtils.h"

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::string_view text = input.Rest();

    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(Utils::Utf8ToWide(text.substr(start, end - start)));
        start = end + 1;
    }
    Utils::IniFileParser::Config config;
    config.m_unquote = (flags & 1) != 0;
    if ((flags & 2) != 0) config.m_quote = L'\'';
    if ((flags & 4) != 0) {
        config.m_lineComment = L";";
        config.m_blockCommentBegin = L"(*";
        config.m_blockCommentEnd = L"*)";
    }
    const Utils::IniFileParser::ParseResult parsed = Utils::IniFileParser::Parse(config, lines);
    if (parsed) {
        for (const auto& line : parsed.Val()) {
            if (line.m_index >= lines.size() || line.m_tokens.empty()) __builtin_trap();
        }
    }

    // The item of every line that has an "=", as the document reader makes it.
    int lineNo = 0;
    start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line(text.substr(start, end - start));
        if (line.find('=') != std::string::npos) {
            try {
                const Utils::IniFileItem item(line, lineNo, (flags & 2) != 0 ? '\'' : '"');
                bool error = false;
                (void)item.AsInt(&error);
                (void)item.AsBool(&error);
            } catch (const Utils::IniFileParseError&) {
            }
        }
        ++lineNo;
        start = end + 1;
    }
    return 0;
}

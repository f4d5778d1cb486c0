// One INI line at a time: the token reader (comments, quotes) and the item of a line.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Utils/IniFile.h"
#include "Utils/IniFileParser.h"
#include "Utils/StringUtils.h"

// Reads one flag byte and takes the rest as lines of text, which go through two readers
// separately: the token parser gets all of them at once as wide text, and the item constructor
// gets each narrow line that holds an equals sign. Bit 1 of the flags gives both readers the
// single quote.
VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::string_view text = input.Rest();

    const std::vector<std::string_view> textLines = Fuzz::Split(text, '\n');
    std::vector<std::wstring> lines;
    for (const std::string_view line : textLines) lines.push_back(Utils::Utf8ToWide(line));
    Utils::IniFileParser::Config config;
    config.m_unquote = (flags & 1) != 0;
    if ((flags & 2) != 0) config.m_quote = L'\'';
    if ((flags & 4) != 0) {
        // A flag byte of 5 sets bits 0 and 2, so it unquotes and uses these marks but leaves the
        // quote as configured.
        config.m_lineComment = L";";
        config.m_blockCommentBegin = L"(*";
        config.m_blockCommentEnd = L"*)";
    }
    const Utils::IniFileParser::ParseResult parsed = Utils::IniFileParser::Parse(config, lines);
    if (parsed) {
        for (const auto& line : parsed.Val()) {
            // m_index points back into lines, so it must stay below their count.
            if (line.m_index >= lines.size() || line.m_tokens.empty()) __builtin_trap();
        }
    }

    // The item of every line that has an "=", as the document reader makes it.
    int lineNo = 0;
    for (const std::string_view textLine : textLines) {
        const std::string line(textLine);
        if (line.find('=') != std::string::npos) {
            try {
                const Utils::IniFileItem item(line, lineNo, (flags & 2) != 0 ? '\'' : '"');
                bool error = false;
                (void)item.AsInt(&error);
                (void)item.AsBool(&error);
            } catch (const Utils::IniFileParseError&) {
            }
        }
        // Lines without an equals sign count too.
        ++lineNo;
    }
    return 0;
}

// INI documents: lines with comments, quotes, sections and items, under each syntax.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Utils/IniFile.h"
#include "Utils/StdIniFile.h"

// The first byte selects the syntax and the rest becomes lines, which are parsed under that
// syntax, walked item by item, then given to StdIniFile. Empty input yields flags 0 and a single
// empty line. IniFileParseError is an accepted refusal in either parser, and neither refusal skips
// the other parser.
VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::string_view text = input.Rest();

    std::vector<std::string> lines;
    for (const std::string_view line : Fuzz::Split(text, '\n')) lines.emplace_back(line);

    Utils::IniFile::Syntax syntax;
    syntax.m_sectionsAllowed = (flags & 1) != 0;
    syntax.m_duplicateSectionsAllowed = (flags & 2) != 0;
    syntax.m_duplicateItemsAllowed = (flags & 4) != 0;
    if ((flags & 8) != 0) syntax.m_quote = '\'';
    if ((flags & 16) != 0) {
        syntax.m_lineComment = "#";
        syntax.m_blockCommentBegin = "{";
        syntax.m_blockCommentEnd = "}";
    }
    Utils::IniFile doc;
    try {
        Utils::IniFile::ContDataSrc<std::vector<std::string>, Utils::IniFile::ConvertFunctor> source(lines);
        doc.Parse(source, syntax);
    } catch (const Utils::IniFileParseError&) {
    }
    for (std::size_t s = 0; s < doc.SectionsCount(); ++s) {
        // The walk also runs after a refused parse, over whatever sections the document then
        // holds.
        Utils::IniFileSection& section = doc[s];
        (void)doc.SectionByName(section.Name());
        for (std::size_t i = 0; i < section.ItemsCount(); ++i) {
            const Utils::IniFileItem& item = section[i];
            // The flag is not checked, since an item's text need not be a number or a boolean.
            bool error = false;
            (void)item.AsInt(&error);
            (void)item.AsBool(&error);
            // Duplicate names may be allowed, so only a missing result traps, not a different item
            // of the same name.
            if (section.FindItem(item.Name()) == nullptr) __builtin_trap();
        }
    }

    try {
        Utils::StringList list;
        for (const std::string& line : lines) list.push_back(line);
        const Utils::StdIniFile config(list);
    } catch (const Utils::IniFileParseError&) {
    }
    return 0;
}

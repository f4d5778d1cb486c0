/*
 * Builds an INI document from lines of text and converts item values on request. Parse strips the
 * comments from each line, carrying the depth of open block comments to the next, then either
 * opens a section or adds an item to the current one. Sections and items are each kept in an
 * owning list and a name index, which have to be filled together. Malformed input throws
 * IniFileParseError, whose payload holds the bare message and the line, or -1.
 */
#include "Utils/IniFile.h"

#include <memory>
#include <optional>

#include "ESS/Raise.h"
#include "Utils/IniComments.h"
#include "Utils/NumberText.h"
#include "Utils/StringUtils.h"

namespace Utils {

namespace IniFileUtils {

void ThrowParseError(const std::string& text, int pos, const std::string& data) {
    std::string message = text;
    if (pos >= 0) message += " at " + std::to_string(pos) + "; data: " + data;
    ESS::Throw<IniFileParseError>(ESS_LOCATION, AnsiToWide(message), IniFileParseError::Place{text, pos});
}

void ThrowParseErrorAtLine(const std::string& text, int line) {
    ESS::Throw<IniFileParseError>(ESS_LOCATION, AnsiToWide(text), IniFileParseError::Place{text, line});
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void CheckIdentifier(const std::string& name, int pos, const std::string& data) {
    if (name.empty()) return;
    // Plain range comparisons keep the check independent of the locale. "a-1 b" passes; "1a" and
    // "_a" fail on their first character.
    bool ok = IsAsciiLetter(name[0]);
    for (std::size_t i = 1; ok && i < name.size(); ++i) {
        const char c = name[i];
        ok = IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == ' ';
    }
    if (!ok) ThrowParseError("Bad identificator " + name, pos, data);
}

}  // namespace IniFileUtils

// ---------------------------------------------------------------------------------------

IniFileItem::IniFileItem(const std::string& line, int lineNo, char quote) : m_lineNo(lineNo), m_text(line) {
    // Only the first "=" splits the line: "a = b=c" gives the name "a" and the value "b=c".
    const std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) {
        m_name = Trim(line);
        return;
    }
    m_assignment = true;
    m_name = Trim(std::string_view(line).substr(0, eq));
    m_value = Trim(std::string_view(line).substr(eq + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one; it
    // stays in the value. Two quotes give an empty value.
    if (m_value.size() >= 2 && m_value.front() == quote && m_value.back() == quote) {
        m_value = m_value.substr(1, m_value.size() - 2);
    }
}

bool IniFileItem::AsBool(bool* pError) const {
    if (pError != nullptr) *pError = false;
    if (m_value == "0") return false;
    if (m_value == "1") return true;
    const std::string upper = StringUpCase(m_value);
    if (upper == "FALSE" || upper == "F") return false;
    if (upper == "TRUE" || upper == "T") return true;
    // Values such as "2" or "yes" end here, and so does the empty value of a line without "=".
    if (pError == nullptr) ThrowConvertException("bool");
    *pError = true;
    return false;
}

int IniFileItem::AsInt(bool* pError) const {
    int value = 0;
    if (StringToInt(m_value, value)) {
        if (pError != nullptr) *pError = false;
        return value;
    }
    if (pError == nullptr) ThrowConvertException("int");
    *pError = true;
    // -1 is also a valid value, so only *pError tells a failure from a stored "-1".
    return -1;
}

void IniFileItem::ThrowConvertException(const std::string& typeName) const {
    const std::string text = "Can't convert item's " + m_name + " value " + m_value + " to " + typeName +
                             " in line " + std::to_string(m_lineNo);
    ESS::Throw<ConvertException>(ESS_LOCATION, AnsiToWide(text));
}

// ---------------------------------------------------------------------------------------

IniFileSection::IniFileSection(const std::string& name) : m_name(name) {
    IniFileUtils::CheckIdentifier(name, -1, std::string());
}

IniFileItem* IniFileSection::FindItem(const std::string& name) const { return m_itemsByName.Find(name); }

IniFileItem& IniFileSection::Item(const std::string& name) const {
    IniFileItem* item = FindItem(name);
    if (item == nullptr) ThrowItemNotFound(name);
    return *item;
}

std::string IniFileSection::GetItemValue(const std::string& name) const { return Item(name).Value(); }

void IniFileSection::AddItem(IniFileItem* pItem, bool refuseDuplicates) {
    ESS_ASSERT(pItem != 0);
    // Checked before anything changes, so a refused item leaves the section as it was and still
    // belongs to the caller.
    if (refuseDuplicates && FindItem(pItem->Name()) != nullptr) {
        IniFileUtils::ThrowParseErrorAtLine("Duplicate item " + pItem->Name(), pItem->LineNumber());
    }
    m_itemsByName.Add(pItem->Name(), pItem, [&] { m_items.Add(pItem); });
}

void IniFileSection::ThrowItemNotFound(const std::string& name) const {
    ESS::Throw<ItemNotFound>(ESS_LOCATION, AnsiToWide("Item not found, name " + name));
}

// ---------------------------------------------------------------------------------------

IniFileSection* IniFile::SectionByName(const std::string& name) const { return m_sectionsByName.Find(name); }

IniFileSection& IniFile::AddSection(const std::string& name, bool refuseDuplicates) {
    if (refuseDuplicates && SectionByName(name) != nullptr) {
        IniFileUtils::ThrowParseError("Duplicate section, name " + name, -1, std::string());
    }
    // The constructor checks the name, so a bad one throws before the list or the index is
    // touched. The unique_ptr gives the section up only after Add has returned.
    auto section = std::make_unique<IniFileSection>(name);
    m_sectionsByName.Add(section->Name(), section.get(), [&] { m_sections.Add(section.get()); });
    return *section.release();
}

void IniFile::Parse(IIniFileDataSource& source, const Syntax& syntax) {
    static const std::string c_defaultSection = "default";
    const IniComments::Syntax<char> comments{syntax.m_lineComment, syntax.m_blockCommentBegin,
                                             syntax.m_blockCommentEnd, syntax.m_quote};
    int blockDepth = 0;
    // Raised once per line read, blank and comment lines included, so the first line is number 0.
    int lineNo = -1;
    IniFileSection* current = nullptr;
    while (!source.Eof()) {
        const std::string rawLine = source.ReadNextLine();
        const std::optional<std::string> stripped = IniComments::StripComments<char>(rawLine, comments, blockDepth);
        ++lineNo;
        // A missing optional is an error, while an empty string just means that nothing but
        // comments or blanks was on the line.
        if (!stripped) IniFileUtils::ThrowParseError(std::string(IniComments::c_cantCloseText), lineNo, rawLine);
        const std::string& line = *stripped;
        if (line.empty()) continue;

        if (line.front() != '[') {
            // Duplicates are refused here whatever the syntax says, so a document that already has
            // a "default" section can't take a second source that starts with items.
            if (current == nullptr) current = &AddSection(c_defaultSection, true);
            auto item = std::make_unique<IniFileItem>(line, lineNo, syntax.m_quote);
            current->AddItem(item.get(), !syntax.m_duplicateItemsAllowed);
            // AddItem leaves a refused duplicate with its caller, so the unique_ptr must hold the
            // item until the call has succeeded.
            item.release();
            continue;
        }

        if (!syntax.m_sectionsAllowed) IniFileUtils::ThrowParseError("Sections not allowed", lineNo, rawLine);
        // A lone "[" fails here, so the line has at least two characters below and size() - 2
        // can't wrap. "[ab]" gives "ab", and "[]" gives the empty name, which CheckIdentifier
        // accepts.
        if (line.back() != ']') IniFileUtils::ThrowParseError("Bad section syntax", lineNo, rawLine);
        current = &AddSection(line.substr(1, line.size() - 2), !syntax.m_duplicateSectionsAllowed);
    }
    // A source with no items and no headers still yields one empty section.
    if (current == nullptr) AddSection(c_defaultSection, true);
}

}  // namespace Utils

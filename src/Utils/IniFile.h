#pragma once

// INI documents: sections of "name = value" items, read line by line with comments
// ("//", nesting "/* */"), quoted values and optional "[section]" headers.

#include <cstddef>
#include <string>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "Utils/FirstByName.h"
#include "Utils/IBasicInterface.h"
#include "Utils/ManagedList.h"

namespace Utils {

// Malformed INI input; also a duplicate or badly named section or item.
class IniFileParseError : public ESS::Exception {
public:
    using ESS::Exception::Exception;

    // Where the error is, carried as the payload so that a caller can name the line in
    // its own words: the bare message and the 0-based line (-1 when not known).
    struct Place {
        std::string m_message;
        int m_line = -1;
    };

    const Place* GetPlace() const { return PayloadAs<Place>(); }
};

namespace IniFileUtils {

// Throws IniFileParseError: text, then " at <pos>; data: <data>" when pos is 0 or more.
[[noreturn]] void ThrowParseError(const std::string& text, int pos, const std::string& data);
// The text alone; the line (0-based) goes only into the payload.
[[noreturn]] void ThrowParseErrorAtLine(const std::string& text, int line);

// Section names: empty, or an ASCII letter followed by letters, digits, "_", "-" and blanks.
// Otherwise ThrowParseError("Bad identificator <name>", pos, data).
void CheckIdentifier(const std::string& name, int pos, const std::string& data);

}  // namespace IniFileUtils

// Where the parser takes its lines from.
class IIniFileDataSource : public IBasicInterface {
public:
    virtual bool Eof() const = 0;
    virtual std::string ReadNextLine() = 0;
};

// One "name = value" line. Name and value are trimmed (blanks, tabs, CR, LF); a value
// enclosed in quote characters loses them (nothing inside is unescaped). Names are free text.
class IniFileItem {
public:
    class ConvertException : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    // line: comments already removed; lineNo: 0-based index in the source.
    IniFileItem(const std::string& line, int lineNo, char quote);

    const std::string& Name() const { return m_name; }
    const std::string& Value() const { return m_value; }
    std::string AsString() const { return m_value; }
    int LineNumber() const { return m_lineNo; }
    // The line as given, comments removed.
    const std::string& Text() const { return m_text; }
    // False for a line without "=", all of whose text is the name.
    bool IsAssignment() const { return m_assignment; }

    // "0"/"1", or case-insensitively "FALSE"/"F"/"TRUE"/"T". A failure sets *pError and
    // gives false, or without pError throws ConvertException; a success clears *pError.
    bool AsBool(bool* pError = nullptr) const;
    // An optional "-" then decimal digits (32-bit range). A failure sets *pError and gives
    // -1, or without pError throws ConvertException; a success clears *pError.
    int AsInt(bool* pError = nullptr) const;

    // "Can't convert item's <name> value <value> to <type> in line <n>".
    [[noreturn]] void ThrowConvertException(const std::string& typeName) const;

private:
    std::string m_name;
    std::string m_value;
    int m_lineNo;
    std::string m_text;
    bool m_assignment = false;
};

// A named list of items, in the order added; owns them.
class IniFileSection {
public:
    class ItemNotFound : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    // A bad name throws IniFileParseError "Bad identificator <name>".
    explicit IniFileSection(const std::string& name);
    IniFileSection(const IniFileSection&) = delete;
    IniFileSection& operator=(const IniFileSection&) = delete;

    const std::string& Name() const { return m_name; }
    std::size_t ItemsCount() const { return m_items.Size(); }
    IniFileItem& operator[](std::size_t index) const { return *m_items[index]; }

    // The first item of exactly that name, or null.
    IniFileItem* FindItem(const std::string& name) const;
    // The same; a missing item throws ItemNotFound.
    IniFileItem& Item(const std::string& name) const;
    std::string GetItemValue(const std::string& name) const;

    // Takes ownership of the item, unless refuseDuplicates finds its name already here:
    // then IniFileParseError "Duplicate item <name>" and the caller keeps the item.
    void AddItem(IniFileItem* pItem, bool refuseDuplicates);

    // ItemNotFound "Item not found, name <name>".
    [[noreturn]] void ThrowItemNotFound(const std::string& name) const;

private:
    std::string m_name;
    ManagedList<IniFileItem> m_items;
    FirstByName<IniFileItem> m_itemsByName;
};

// The document: sections in the order added; owns them.
class IniFile {
public:
    struct Syntax {
        std::string m_lineComment = "//";
        std::string m_blockCommentBegin = "/*";
        std::string m_blockCommentEnd = "*/";
        char m_quote = '"';
        bool m_sectionsAllowed = false;
        bool m_duplicateSectionsAllowed = false;
        bool m_duplicateItemsAllowed = false;
    };

    // The lines of a vector of strings, unchanged.
    struct ConvertFunctor {
        const std::string& operator()(const std::string& line) const { return line; }
    };

    // The lines of a container the caller keeps alive, first to last, through fn.
    template <class Cont, class Fn>
    class ContDataSrc : public IIniFileDataSource {
    public:
        explicit ContDataSrc(const Cont& cont, Fn fn = Fn()) : m_it(cont.begin()), m_end(cont.end()), m_fn(fn) {}

        bool Eof() const override { return m_it == m_end; }

        std::string ReadNextLine() override {
            ESS_ASSERT(!Eof());
            return m_fn(*m_it++);
        }

    private:
        typename Cont::const_iterator m_it;
        const typename Cont::const_iterator m_end;
        Fn m_fn;
    };

    IniFile() = default;
    // Parses at once; a parse error leaves the constructor.
    IniFile(IIniFileDataSource& source, const Syntax& syntax) { Parse(source, syntax); }
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    std::size_t SectionsCount() const { return m_sections.Size(); }
    IniFileSection& operator[](std::size_t index) const { return *m_sections[index]; }

    // The first section of exactly that name, or null.
    IniFileSection* SectionByName(const std::string& name) const;

    // A new section at the end; refuseDuplicates: IniFileParseError
    // "Duplicate section, name <name>" when one of that name exists.
    IniFileSection& AddSection(const std::string& name, bool refuseDuplicates);

    // Adds the sections and items of the source's lines; items before any header (or when
    // headers are not allowed) go to the section "default". Throws IniFileParseError;
    // what was added before the failing line stays.
    void Parse(IIniFileDataSource& source, const Syntax& syntax);

private:
    ManagedList<IniFileSection> m_sections;
    FirstByName<IniFileSection> m_sectionsByName;
};

}  // namespace Utils

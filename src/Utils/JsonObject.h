#pragma once

// The writing side of the program's JSON: an object whose members the message writers
// append in order, turned into text with a fixed layout.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "ESS/Exceptions.h"
#include "Utils/Utf8Text.h"

namespace Utils {

class JsonError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// One JSON object as an ordered list of members; nothing checks the names (a repeated name
// is written twice). Nested objects are Boost.JSON objects (insertion order, unique names).
class JsonData {
public:
    using Member = std::pair<std::wstring, boost::json::value>;
    using Members = std::vector<Member>;

    // Bits of the text options.
    static constexpr unsigned c_prettyPrint = 0x01;
    static constexpr unsigned c_rawUtf8 = 0x02;             // no \u escapes at all
    static constexpr unsigned c_removeTrailingZeros = 0x04;  // reals with 16 significant digits, not 17
    static constexpr unsigned c_singleLineArrays = 0x08;     // pretty, arrays of plain values on one line
    static constexpr unsigned c_escapeNonAscii = 0x10;       // every non-ASCII character as \u escapes

    void Add(std::wstring name, boost::json::value value) { m_members.emplace_back(std::move(name), std::move(value)); }
    // A string value.
    void Add(std::wstring name, std::wstring_view text);
    void Add(std::wstring name, const wchar_t* text) { Add(std::move(name), std::wstring_view(text)); }
    void Add(std::wstring name, const std::wstring& text) { Add(std::move(name), std::wstring_view(text)); }
    void Add(std::wstring name, const Utf8Text& text);
    void Add(std::wstring name, std::nullptr_t) { Add(std::move(name), boost::json::value(nullptr)); }
    // A nested object with the members of object.
    void Add(std::wstring name, const JsonData& object) { Add(std::move(name), object.ToValue()); }

    const Members& GetMembers() const { return m_members; }
    std::size_t Size() const { return m_members.size(); }

    // The members as one Boost.JSON object (a repeated name keeps its last value).
    boost::json::value ToValue() const;

    // The object's text. Pretty: "{", one member per line indented by four blanks per level
    // as "name" : value with "," after all but the last, "}" on a line of its own; arrays
    // the same, or with c_singleLineArrays and no object or array inside as "[ 1, 2 ]".
    // Strings escape ", \, \b, \f, \n, \r, \t and write control characters and anything
    // beyond the basic plane as \uXXXX UTF-16 units. A real that is NaN or infinite has no
    // JSON text: JsonError "Not a finite number: <nan|inf|-inf> (member "<name>")." names the
    // innermost member holding it.
    std::wstring ToString(unsigned options) const;
    // The UTF-8 of that text, written as UTF-8 without a wide text in between.
    std::string ToUtf8(unsigned options) const;

protected:
    Members m_members;
};

class JsonObjectImpl : public JsonData {
public:
    virtual ~JsonObjectImpl() = default;

    // Returns for an object value; throws JsonError "Not an object." otherwise.
    virtual void CheckType(const boost::json::value& value) const;
};

class JsonObject : public JsonObjectImpl {
public:
    JsonObject() = default;
    // The members of an object value, in its order; other values throw JsonError.
    explicit JsonObject(const boost::json::value& value);
};

// A JSON string value of a wide text.
boost::json::value JsonText(std::wstring_view text);

}  // namespace Utils

#pragma once

// The reading side of the program's JSON: a text parsed once into an immutable tree of
// named nodes, looked up by name or dotted path and read as text or integers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"

namespace boost::json {
class value;
}

namespace Utils {

class JsonNode {
public:
    class Error : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    using NodePtr = std::shared_ptr<const JsonNode>;

    // Parses the text (comments allowed) into a tree whose root "_ROOT_" must be an object or
    // an array. Throws Error for bad text ("JSON format is incorrect: <reason>; Line = <l>;
    // Column = <c>"), for a text longer or nested deeper than the reader's limits, and for a
    // scalar root.
    explicit JsonNode(const std::wstring& text);

    // The node FindByPath finds; none throws Error ("Node "<name>" does not exist." and the
    // asked node's compact text).
    const JsonNode& operator[](const std::wstring& name) const;

    // Walks the children by the "."-separated names of path (exact, first match per level);
    // empty when a name is missing. Member names holding "." cannot be reached.
    NodePtr FindByPath(const std::wstring& path) const;

    // The value as text: a string unchanged, "true"/"false", an integer in decimal, a real
    // with 17 significant digits ("nan", "inf" with their signs). Null, objects and arrays
    // throw the conversion Error.
    std::wstring ValueToString() const;
    // Integers only; an unsigned value is reinterpreted as signed and the other way round.
    std::int64_t AsInt() const;
    std::uint64_t AsUInt() const;
    bool IsString() const;

    // True when the text is one JSON value of any kind (comments allowed); never throws.
    static bool IsValidJson(const std::wstring& text);

    // A one-line rendering for logs: "{ "name": value, ... }", "[ value, ... ]", strings
    // quoted with \\ \r \n \t \" \b \f escaped (names are not escaped). Not always valid JSON.
    std::wstring ToString() const;

    // Members are named by their keys, elements of an array P by "P[i]".
    const std::wstring& Name() const { return m_name; }
    // In the text's order for objects, index order for arrays.
    const std::vector<NodePtr>& Children() const { return m_children; }

private:
    // A subtree shares the document of the root.
    JsonNode(std::wstring name, std::shared_ptr<const boost::json::value> value);

    void BuildChildren();
    void AppendCompact(std::wstring& out) const;

    // The value through read, which gives nothing for a value of another kind; then the
    // conversion Error naming the node and the target type's name.
    template <class T, class Read>
    T ReturnAs(const char* typeName, Read read) const;

    std::wstring m_name;
    std::shared_ptr<const boost::json::value> m_value;
    std::vector<NodePtr> m_children;
};

}  // namespace Utils

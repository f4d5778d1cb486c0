#pragma once

// The reading side of the program's JSON: a text parsed once into an immutable tree of
// named nodes, looked up by name or dotted path and read as text or integers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ESS/Exceptions.h"
#include "Utils/JsonReader.h"

namespace Utils {

// The nodes of a tree live in one block beside the parsed document, a few words each: a
// node points at its value and its parent, and its name is made when asked for. Any node
// (the root object included) keeps the whole tree alive, so nodes are neither copied nor
// moved.
class JsonNode {
public:
    class Error : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    using NodePtr = std::shared_ptr<const JsonNode>;

    // Parses the text (comments allowed) into a tree whose root "_ROOT_" must be an object or
    // an array. Throws Error for bad text ("JSON format is incorrect: <reason>; Line = <l>;
    // Column = <c>"), for a scalar root, and for a text past the reader's limits: longer,
    // nested deeper, of more values or taking more memory (the tree's nodes included) than
    // they allow ("JSON format is incorrect: <reason>"). Any other failed allocation is
    // "JSON format is incorrect: " and its text too.
    explicit JsonNode(const std::wstring& text, const JsonReader::Limits& limits = JsonReader::Limits());
    // The same for a UTF-8 text: the tree, or the Error, of its wide text (Utils::Utf8ToWide).
    explicit JsonNode(std::string_view utf8, const JsonReader::Limits& limits = JsonReader::Limits());
    ~JsonNode();

    JsonNode(const JsonNode&) = delete;
    JsonNode& operator=(const JsonNode&) = delete;

    // The node FindByPath finds; none throws Error ("Node "<name>" does not exist." and the
    // asked node's compact text).
    const JsonNode& operator[](std::wstring_view name) const;

    // Walks the children by the "."-separated names of path (exact, first match per level);
    // empty when a name is missing. Member names holding "." cannot be reached.
    NodePtr FindByPath(std::wstring_view path) const;

    // The value as text: a string unchanged (a lone surrogate escape as its code unit),
    // "true"/"false", an integer in decimal, a real with 17 significant digits ("nan",
    // "inf" with their signs). Null, objects and arrays throw the conversion Error.
    std::wstring ValueToString() const;
    // The same text in UTF-8, a string's lone surrogates in their three-byte form (as
    // Utils::WideToUtf8KeepingSurrogates writes them); the same Error.
    std::string ValueToUtf8() const;
    // Integers only, within the target's range: 2^63 and above are no signed value, and a
    // negative value no unsigned one.
    std::int64_t AsInt() const;
    std::uint64_t AsUInt() const;
    // AsInt's value, or none where AsInt throws.
    std::optional<std::int64_t> IntIf() const;
    bool IsString() const;

    // True when the text is one JSON value of any kind (comments allowed) within the
    // reader's limits; never throws.
    static bool IsValidJson(const std::wstring& text);

    // A one-line rendering for logs: "{ "name": value, ... }", "[ value, ... ]", strings
    // quoted with \\ \r \n \t \" \b \f escaped (names are not escaped). Not always valid JSON.
    std::wstring ToString() const;

    // Members are named by their keys, elements of an array P by "P[i]".
    std::wstring Name() const;
    // In the text's order for objects, index order for arrays.
    std::span<const JsonNode> Children() const;

private:
    struct Tree;

    // A node of the tree's block, filled in by the tree.
    JsonNode() = default;

    // Becomes the root of the read document; throws the reader's Error.
    void TakeRoot(std::optional<boost::json::value> document, const JsonReader::Failure& failure,
                  std::size_t maxValues);
    static JsonReader::Limits Bounded(const JsonReader::Limits& limits);

    void AppendName(std::wstring& out) const;
    // What FindByPath finds, without a share of the tree.
    const JsonNode* FindNode(std::wstring_view path) const;
    // The child of that name (see Name), or null.
    const JsonNode* ChildNamed(std::wstring_view name) const;
    const JsonNode* ElementNamed(std::wstring_view name) const;
    void AppendCompact(std::wstring& out) const;

    // The value through read, which gives nothing for a value of another kind; then the
    // conversion Error naming the node and the target type's name.
    template <class T, class Read>
    T ReturnAs(const char* typeName, Read read) const;

    // Held by the root object only: the tree's own nodes must not keep their tree alive.
    std::shared_ptr<const Tree> m_ownTree;
    const Tree* m_tree = nullptr;
    const boost::json::value* m_value = nullptr;
    // Null for the root.
    const JsonNode* m_parent = nullptr;
    // The place among the parent's members or elements.
    std::uint32_t m_index = 0;
    // The first child's place in the tree's block; the others follow it.
    std::uint32_t m_firstChild = 0;
};

}  // namespace Utils

/*
 * Lays a tree of nodes over a parsed Boost.JSON document and answers lookups, conversions and
 * renderings from it. A constructor reads the text, then TakeRoot checks the result, has Tree
 * build the nodes and links the new object to the first of them. Nodes hold no names or values of
 * their own: a name is worked out from the parent's value and the node's index, so the document
 * must stay unchanged once the nodes are built.
 */
#include "Utils/JsonNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "ESS/Raise.h"
#include "Utils/StringUtils.h"

namespace Utils {

namespace {

// The target types as the conversion texts have always named them (the Windows compiler's
// run-time type names).
constexpr const char* c_int64Name = "__int64";
constexpr const char* c_uint64Name = "unsigned __int64";
constexpr const char* c_wstringName =
    "class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> >";

const wchar_t* const c_rootName = L"_ROOT_";

[[noreturn]] void RaiseError(const std::string& utf8Text) {
    ESS::Throw<JsonNode::Error>(ESS_LOCATION, Utf8ToWide(utf8Text));
}

// Names and string values: a lone surrogate escape was read as its unit's bytes.
std::wstring ToWide(boost::json::string_view s) {
    return Utf8KeepingSurrogatesToWide(std::string_view(s.data(), s.size()));
}

// Not-a-number and infinity are spelled out because C libraries print them differently. Other
// reals show all 17 digits where needed: 0.1 becomes 0.10000000000000001, while 2.5 stays 2.5.
std::wstring RealText(double d) {
    if (std::isnan(d)) return std::signbit(d) ? L"-nan" : L"nan";
    if (std::isinf(d)) return d < 0 ? L"-inf" : L"inf";
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof(buffer), "%.*g", 17, d);
    return std::wstring(buffer, buffer + (n > 0 ? n : 0));
}

void AppendEscaped(std::wstring& out, const std::wstring& s) {
    for (const wchar_t c : s) {
        switch (c) {
        case L'\\': out += L"\\\\"; break;
        case L'\r': out += L"\\r"; break;
        case L'\n': out += L"\\n"; break;
        case L'\t': out += L"\\t"; break;
        case L'"': out += L"\\\""; break;
        case L'\b': out += L"\\b"; break;
        case L'\f': out += L"\\f"; break;
        default: out += c; break;
        }
    }
}

bool IsAscii(std::wstring_view text) {
    // wchar_t is signed on some platforms; the cast turns a negative value into a large one, so it
    // cannot pass as ASCII.
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x80; });
}

bool IsAscii(boost::json::string_view text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test without this
    // cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Replaces the last ", " (there is one: the node has children) by the closing text.
void CloseList(std::wstring& out, const wchar_t* closing) {
    out.resize(out.size() - 2);
    out += closing;
}

// How many children a value's node has.
std::size_t ChildCount(const boost::json::value& value) {
    if (const boost::json::object* object = value.if_object()) return object->size();
    if (const boost::json::array* array = value.if_array()) return array->size();
    return 0;
}

}  // namespace

// The parsed document and one block with a node per value, allocated from the document's
// storage so that the nodes count against the same memory limit as the values.
struct JsonNode::Tree : std::enable_shared_from_this<Tree> {
    explicit Tree(boost::json::value&& parsed) : document(std::move(parsed)) {}
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Runs before the document member is destroyed, so the storage is still there to take the
    // block back. If the allocation in Build throws, nodes is still null and there is nothing to
    // release.
    ~Tree() {
        for (std::size_t i = 0; i < count; ++i) nodes[i].~JsonNode();
        if (nodes != nullptr) document.storage()->deallocate(nodes, count * sizeof(JsonNode), alignof(JsonNode));
    }

    // Breadth first, so every node's children lie side by side after their parent.
    void Build(std::size_t maxValues) {
        const std::size_t total = JsonReader::CountValues(document, maxValues);
        void* block = document.storage()->allocate(total * sizeof(JsonNode), alignof(JsonNode));
        nodes = static_cast<JsonNode*>(block);
        for (std::size_t i = 0; i < total; ++i) new (nodes + i) JsonNode();
        count = total;

        nodes[0].m_tree = this;
        // The nodes point into this member, so it must already be in its final place: the parsed
        // value is moved into the Tree before Build runs, and a Tree cannot be copied.
        nodes[0].m_value = &document;
        std::size_t next = 1;
        // The block serves as its own queue: k is the node whose children are being placed, next
        // the first free place. For {"a":[1,2],"b":3} the root is 0, a and b are 1 and 2, and the
        // elements of a are 3 and 4. Nodes without children also get a first place, here 5, which
        // equals the count; it is harmless because their child count is 0.
        for (std::size_t k = 0; k < count; ++k) {
            JsonNode& parent = nodes[k];
            parent.m_firstChild = static_cast<std::uint32_t>(next);
            const auto adopt = [&](const boost::json::value& value) {
                JsonNode& child = nodes[next];
                child.m_tree = this;
                child.m_value = &value;
                child.m_parent = &parent;
                // Counts from the parent's first child, so it equals the position in the object or
                // array; AppendName relies on that to find the key.
                child.m_index = static_cast<std::uint32_t>(next - parent.m_firstChild);
                ++next;
            };
            if (const boost::json::object* object = parent.m_value->if_object()) {
                for (const auto& member : *object) adopt(member.value());
            } else if (const boost::json::array* array = parent.m_value->if_array()) {
                for (const boost::json::value& element : *array) adopt(element);
            }
        }
    }

    boost::json::value document;
    JsonNode* nodes = nullptr;
    std::size_t count = 0;
};

JsonReader::Limits JsonNode::Bounded(const JsonReader::Limits& limits) {
    // Node places are 32-bit.
    JsonReader::Limits bounded = limits;
    // Also covers the largest first-child place, which can equal the number of nodes.
    bounded.maxValues = std::min<std::size_t>(limits.maxValues, std::numeric_limits<std::uint32_t>::max());
    return bounded;
}

namespace {

// The reader's document; a failed allocation in it is the JSON Error too.
template <class Text>
std::optional<boost::json::value> ReadDocument(const Text& text, JsonReader::Failure& failure,
                                               const JsonReader::Limits& limits) {
    // The text is copied out because the caught exception, and what() with it, is gone once the
    // handler ends; the Error is thrown after that.
    std::string unexpected;
    try {
        return JsonReader::Read(text, &failure, limits);
    } catch (const std::exception& e) {
        unexpected = e.what();
    }
    RaiseError("JSON format is incorrect: " + unexpected);
}

}  // namespace

JsonNode::JsonNode(const std::wstring& text, const JsonReader::Limits& limits) {
    const JsonReader::Limits bounded = Bounded(limits);
    JsonReader::Failure failure;
    // failure goes in by reference, so TakeRoot sees what ReadDocument wrote into it, whatever
    // order the arguments are evaluated in.
    TakeRoot(ReadDocument(text, failure, bounded), failure, bounded.maxValues);
}

JsonNode::JsonNode(std::string_view utf8, const JsonReader::Limits& limits) {
    const JsonReader::Limits bounded = Bounded(limits);
    JsonReader::Failure failure;
    TakeRoot(ReadDocument(utf8, failure, bounded), failure, bounded.maxValues);
}

void JsonNode::TakeRoot(std::optional<boost::json::value> document, const JsonReader::Failure& failure,
                        std::size_t maxValues) {
    // An empty document means the reader refused the text and failure says why; a document holding
    // a scalar gets past this check and is refused by the next one.
    if (!document) RaiseError("JSON format is incorrect: " + failure.text);
    if (!document->is_structured()) {
        RaiseError("JSON data is incorrect: root element is not an object and is not an array.");
    }
    std::string unexpected;
    try {
        auto tree = std::make_shared<Tree>(std::move(*document));
        tree->Build(maxValues);
        // The constructed object repeats the links of node 0 but is not in the block. The
        // children's parent pointers lead to node 0, so nodes found through FindByPath stay usable
        // after this object is gone.
        const JsonNode& root = tree->nodes[0];
        m_tree = tree.get();
        m_value = root.m_value;
        m_firstChild = root.m_firstChild;
        m_ownTree = std::move(tree);
        return;
    } catch (const std::exception& e) {
        // A failed allocation while the nodes are laid out; everything allocated is
        // released by now.
        unexpected = e.what();
    }
    RaiseError("JSON format is incorrect: " + unexpected);
}

JsonNode::~JsonNode() = default;

std::wstring JsonNode::Name() const {
    std::wstring name;
    AppendName(name);
    return name;
}

void JsonNode::AppendName(std::wstring& out) const {
    // Both the constructed object and node 0 have no parent, so both give the root name.
    if (m_parent == nullptr) {
        out += c_rootName;
        return;
    }
    if (const boost::json::object* object = m_parent->m_value->if_object()) {
        out += ToWide(object->begin()[m_index].key());
        return;
    }
    // An element's name starts with its array's full name, built by recursion: in {"a":[[5]]} the
    // 5 is named a[0][0], and the first element of a root array is _ROOT_[0].
    m_parent->AppendName(out);
    out += L'[';
    out += std::to_wstring(m_index);
    out += L']';
}

std::span<const JsonNode> JsonNode::Children() const {
    // For a node without children the start may be the end of the block; the span is then empty
    // and nothing is read through it.
    return {m_tree->nodes + m_firstChild, ChildCount(*m_value)};
}

const JsonNode& JsonNode::operator[](std::wstring_view name) const {
    const JsonNode* found = FindNode(name);
    if (found == nullptr) {
        RaiseError("Node \"" + WideToUtf8(name) + "\" does not exist.\nParent node: " + WideToUtf8(ToString()));
    }
    // In this node's tree, which lives as long as this node.
    return *found;
}

JsonNode::NodePtr JsonNode::FindByPath(std::wstring_view path) const {
    const JsonNode* node = FindNode(path);
    if (node == nullptr) return nullptr;
    // Shares ownership of the whole tree while pointing at one node, so the result may outlive the
    // root object it was asked from.
    return NodePtr(m_tree->shared_from_this(), node);
}

// Takes one name per round up to the next dot. Since an element's name repeats its array's, the 1
// in {"a":[{"x":1}]} is reached by "a.a[0].x". An empty path, or one ending in a dot, looks for a
// child with an empty name and does not return the node itself.
const JsonNode* JsonNode::FindNode(std::wstring_view path) const {
    const JsonNode* node = this;
    std::wstring_view rest(path);
    for (;;) {
        const std::size_t dot = rest.find(L'.');
        node = node->ChildNamed(rest.substr(0, dot));
        if (node == nullptr || dot == std::wstring_view::npos) return node;
        rest = rest.substr(dot + 1);
    }
}

// Scans an object's members in order and returns the first match; arrays go to ElementNamed, which
// needs no scan. A scalar has no children and gives null.
const JsonNode* JsonNode::ChildNamed(std::wstring_view name) const {
    if (m_value->is_array()) return ElementNamed(name);
    const boost::json::object* object = m_value->if_object();
    // Keys and names are mostly ASCII: such a key reads as its bytes widened one by one, so
    // it is compared in place, without making its name.
    const bool asciiName = IsAscii(name);
    std::wstring childName;
    for (const JsonNode& child : Children()) {
        if (asciiName && object != nullptr) {
            const boost::json::string_view key = object->begin()[child.m_index].key();
            if (IsAscii(key)) {
                // The four-iterator form compares lengths too, so a key that is only a prefix of
                // the name does not match.
                if (std::equal(key.begin(), key.end(), name.begin(), name.end())) return &child;
                continue;
            }
        }
        // One buffer serves all the children; AppendName adds to what is there, so it must be
        // emptied first.
        childName.clear();
        child.AppendName(childName);
        if (childName == name) return &child;
    }
    return nullptr;
}

// Element names differ only in their index, written as std::to_wstring writes it: the
// index is read back from the name instead of every element's name being made.
const JsonNode* JsonNode::ElementNamed(std::wstring_view name) const {
    const std::span<const JsonNode> elements = Children();
    const std::wstring prefix = Name() + L"[";
    // The two extra characters are at least one digit and the closing bracket, so digits below is
    // never empty.
    if (name.size() < prefix.size() + 2 || !name.starts_with(prefix) || name.back() != L']') return nullptr;
    const std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
    // to_wstring writes no leading zeros, so a[01] names nothing although a[1] may exist.
    if (digits.size() > 1 && digits.front() == L'0') return nullptr;
    std::size_t index = 0;
    for (const wchar_t c : digits) {
        // Once index has reached the element count, a further digit can only raise it, so stopping
        // here also keeps a long run of digits from overflowing. With 20 elements, a[1250] stops
        // at the 0, when index is already 125.
        if (c < L'0' || c > L'9' || index >= elements.size()) return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - L'0');
    }
    return index < elements.size() ? &elements[index] : nullptr;
}

template <class T, class Read>
T JsonNode::ReturnAs(const char* typeName, Read read) const {
    // The node's name is made only when read gives nothing, so a successful conversion does not
    // pay for it.
    if (std::optional<T> value = read(*m_value)) return std::move(*value);
    RaiseError("Could not convert value of node '" + WideToUtf8(Name()) + "' to " + typeName + ".\n");
}

std::wstring JsonNode::ValueToString() const {
    return ReturnAs<std::wstring>(c_wstringName, [](const boost::json::value& v) -> std::optional<std::wstring> {
        switch (v.kind()) {
        case boost::json::kind::string: return ToWide(v.get_string());
        case boost::json::kind::bool_: return v.get_bool() ? L"true" : L"false";
        case boost::json::kind::int64: return std::to_wstring(v.get_int64());
        case boost::json::kind::uint64: return std::to_wstring(v.get_uint64());
        case boost::json::kind::double_: return RealText(v.get_double());
        default: return std::nullopt;
        }
    });
}

std::string JsonNode::ValueToUtf8() const {
    // Uses the wide string's type name as well, so that both text conversions fail with the same
    // message.
    return ReturnAs<std::string>(c_wstringName, [](const boost::json::value& v) -> std::optional<std::string> {
        switch (v.kind()) {
        case boost::json::kind::string: return std::string(v.get_string());
        case boost::json::kind::bool_: return v.get_bool() ? "true" : "false";
        case boost::json::kind::int64: return std::to_string(v.get_int64());
        case boost::json::kind::uint64: return std::to_string(v.get_uint64());
        case boost::json::kind::double_: return WideToUtf8(RealText(v.get_double()));
        default: return std::nullopt;
        }
    });
}

namespace {

// Boost.JSON keeps integers in two kinds, so an unsigned one is accepted up to 2^63 - 1. A real is
// refused even when it is whole, such as 1.0.
std::optional<std::int64_t> Int64Of(const boost::json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.get_uint64());
    return std::nullopt;
}

}  // namespace

std::int64_t JsonNode::AsInt() const { return ReturnAs<std::int64_t>(c_int64Name, Int64Of); }

std::optional<std::int64_t> JsonNode::IntIf() const { return Int64Of(*m_value); }

std::uint64_t JsonNode::AsUInt() const {
    return ReturnAs<std::uint64_t>(c_uint64Name, [](const boost::json::value& v) -> std::optional<std::uint64_t> {
        if (v.is_uint64()) return v.get_uint64();
        // Without the sign test, -1 would wrap around to 2^64 - 1.
        if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
        return std::nullopt;
    });
}

bool JsonNode::IsString() const { return m_value->is_string(); }

bool JsonNode::IsValidJson(const std::wstring& text) {
    try {
        // No tree is made, so a bare 5 is valid here although the constructor refuses it as a
        // root. An exception from the reader counts as not valid.
        return JsonReader::Read(text, nullptr).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

std::wstring JsonNode::ToString() const {
    std::wstring out;
    AppendCompact(out);
    return out;
}

// Recurses with one shared output string, each child adding its text and then ", ". For
// {"a":[1,null]} the array grows to "[ 1, null, ", CloseList swaps the last two characters for "
// ]", and the object ends as { "a": [ 1, null ] }.
void JsonNode::AppendCompact(std::wstring& out) const {
    switch (m_value->kind()) {
    case boost::json::kind::object:
        // Empty lists need their own text: with no child written, CloseList would cut off the
        // opening "{ " itself.
        if (Children().empty()) {
            out += L"{ }";
            return;
        }
        out += L"{ ";
        for (const JsonNode& child : Children()) {
            out += L'"';
            child.AppendName(out);
            out += L"\": ";
            child.AppendCompact(out);
            out += L", ";
        }
        CloseList(out, L" }");
        return;
    case boost::json::kind::array:
        if (Children().empty()) {
            out += L"[ ]";
            return;
        }
        out += L"[ ";
        for (const JsonNode& child : Children()) {
            child.AppendCompact(out);
            out += L", ";
        }
        CloseList(out, L" ]");
        return;
    case boost::json::kind::string:
        out += L'"';
        AppendEscaped(out, ToWide(m_value->get_string()));
        out += L'"';
        return;
    case boost::json::kind::null:
        // Has its own case because ValueToString throws for null; only booleans and numbers reach
        // the default.
        out += L"null";
        return;
    default:
        out += ValueToString();
        return;
    }
}

}  // namespace Utils

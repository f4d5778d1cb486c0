#include "Utils/JsonNode.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "ESS/Raise.h"
#include "Utils/JsonReader.h"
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

std::wstring ToWide(const boost::json::string& s) { return Utf8ToWide(std::string_view(s.data(), s.size())); }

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

// Replaces the last ", " (there is one: the node has children) by the closing text.
void CloseList(std::wstring& out, const wchar_t* closing) {
    out.resize(out.size() - 2);
    out += closing;
}

}  // namespace

JsonNode::JsonNode(const std::wstring& text) : m_name(c_rootName) {
    auto document = std::make_shared<boost::json::value>();
    JsonReader::Failure failure;
    bool ok = false;
    std::string unexpected;
    try {
        ok = JsonReader::Read(text, *document, &failure);
    } catch (const std::exception& e) {
        unexpected = e.what();
    }
    if (!unexpected.empty()) RaiseError("JSON format is incorrect: " + unexpected);
    if (!ok) RaiseError("JSON format is incorrect: " + failure.text);
    if (!document->is_object() && !document->is_array()) {
        RaiseError("JSON data is incorrect: root element is not an object and is not an array.");
    }
    m_value = std::move(document);
    BuildChildren();
}

JsonNode::JsonNode(std::wstring name, std::shared_ptr<const boost::json::value> value)
    : m_name(std::move(name)), m_value(std::move(value)) {}

void JsonNode::BuildChildren() {
    const auto adopt = [this](std::wstring name, const boost::json::value& child) {
        // The child's value points into the shared document, which it keeps alive.
        std::shared_ptr<JsonNode> node(new JsonNode(std::move(name), std::shared_ptr<const boost::json::value>(m_value, &child)));
        m_children.push_back(node);
        if (child.is_structured()) node->BuildChildren();
    };
    if (const boost::json::object* object = m_value->if_object()) {
        m_children.reserve(object->size());
        for (const auto& member : *object) {
            adopt(Utf8ToWide(std::string_view(member.key().data(), member.key().size())), member.value());
        }
    } else if (const boost::json::array* array = m_value->if_array()) {
        m_children.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            adopt(m_name + L"[" + std::to_wstring(i) + L"]", (*array)[i]);
        }
    }
}

const JsonNode& JsonNode::operator[](const std::wstring& name) const {
    const NodePtr found = FindByPath(name);
    if (!found) {
        RaiseError("Node \"" + WideToUtf8(name) + "\" does not exist.\nParent node: " + WideToUtf8(ToString()));
    }
    // Owned by this node's subtree, so it lives as long as this node.
    return *found;
}

JsonNode::NodePtr JsonNode::FindByPath(const std::wstring& path) const {
    const JsonNode* node = this;
    std::wstring_view rest(path);
    for (;;) {
        const std::size_t dot = rest.find(L'.');
        const std::wstring_view head = rest.substr(0, dot);
        NodePtr match;
        for (const NodePtr& child : node->m_children) {
            if (child->m_name == head) {
                match = child;
                break;
            }
        }
        if (!match || dot == std::wstring_view::npos) return match;
        node = match.get();
        rest = rest.substr(dot + 1);
    }
}

template <class T, class Read>
T JsonNode::ReturnAs(const char* typeName, Read read) const {
    if (std::optional<T> value = read(*m_value)) return std::move(*value);
    RaiseError("Could not convert value of node '" + WideToUtf8(m_name) + "' to " + typeName + ".\n");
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

std::int64_t JsonNode::AsInt() const {
    return ReturnAs<std::int64_t>(c_int64Name, [](const boost::json::value& v) -> std::optional<std::int64_t> {
        if (v.is_int64()) return v.get_int64();
        if (v.is_uint64()) return static_cast<std::int64_t>(v.get_uint64());
        return std::nullopt;
    });
}

std::uint64_t JsonNode::AsUInt() const {
    return ReturnAs<std::uint64_t>(c_uint64Name, [](const boost::json::value& v) -> std::optional<std::uint64_t> {
        if (v.is_uint64()) return v.get_uint64();
        if (v.is_int64()) return static_cast<std::uint64_t>(v.get_int64());
        return std::nullopt;
    });
}

bool JsonNode::IsString() const { return m_value->is_string(); }

bool JsonNode::IsValidJson(const std::wstring& text) {
    try {
        boost::json::value value;
        return JsonReader::Read(text, value, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

std::wstring JsonNode::ToString() const {
    std::wstring out;
    AppendCompact(out);
    return out;
}

void JsonNode::AppendCompact(std::wstring& out) const {
    switch (m_value->kind()) {
    case boost::json::kind::object:
        if (m_children.empty()) {
            out += L"{ }";
            return;
        }
        out += L"{ ";
        for (const NodePtr& child : m_children) {
            out += L"\"" + child->m_name + L"\": ";
            child->AppendCompact(out);
            out += L", ";
        }
        CloseList(out, L" }");
        return;
    case boost::json::kind::array:
        if (m_children.empty()) {
            out += L"[ ]";
            return;
        }
        out += L"[ ";
        for (const NodePtr& child : m_children) {
            child->AppendCompact(out);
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
        out += L"null";
        return;
    default:
        out += ValueToString();
        return;
    }
}

}  // namespace Utils

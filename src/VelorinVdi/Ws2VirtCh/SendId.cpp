#include "VelorinVdi/Ws2VirtCh/SendId.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>

#include "Utils/JsonLoneSurrogates.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"

namespace VelorinVdi::Ws2VirtCh {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Follows the outermost object's members "type", "id" and "id_orig"; every other value is
// only read through. Keys and the type's text are kept up to one byte more than the longest
// name compared.
class HeadHandler {
public:
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        if (m_depth == 0) m_rootIsObject = true;
        OtherValue();
        ++m_depth;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) { return Leave(); }
    bool on_array_begin(error_code&) {
        OtherValue();
        ++m_depth;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) { return Leave(); }
    bool on_key_part(string_view s, std::size_t, error_code&) { return Keep(m_key, s); }
    bool on_key(string_view s, std::size_t, error_code&) {
        Keep(m_key, s);
        m_member = Member::Other;
        if (m_depth == 1) {
            if (m_key == "type") m_member = Member::Type;
            if (m_key == "id") m_member = Member::Id;
            if (m_key == "id_orig") m_member = Member::IdOrig;
        }
        m_key.clear();
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (Current() == Member::Type) Keep(m_type, s);
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        if (Current() == Member::Type) {
            Keep(m_type, s);
            m_typeText = m_type;
            m_type.clear();
        } else {
            OtherValue();
        }
        return true;
    }
    bool on_number_part(string_view, error_code&) { return true; }
    bool on_int64(std::int64_t i, string_view, error_code&) {
        if (std::optional<std::int64_t>* id = IdMember()) {
            *id = i;
        } else {
            OtherValue();
        }
        return true;
    }
    bool on_uint64(std::uint64_t u, string_view, error_code&) {
        std::optional<std::int64_t>* id = IdMember();
        if (id != nullptr && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            *id = static_cast<std::int64_t>(u);
        } else {
            OtherValue();
        }
        return true;
    }
    bool on_double(double, string_view, error_code&) { return OtherValue(); }
    bool on_bool(bool, error_code&) { return OtherValue(); }
    bool on_null(error_code&) { return OtherValue(); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

    // The type's text as far as kept (empty unless the outermost value is an object with a
    // "type" text), and its whole-number members "id" and "id_orig".
    std::string_view Type() const { return m_rootIsObject ? std::string_view(m_typeText) : std::string_view(); }
    const std::optional<std::int64_t>& Id() const { return m_id; }
    const std::optional<std::int64_t>& IdOrig() const { return m_idOrig; }

private:
    enum class Member { Other, Type, Id, IdOrig };
    static constexpr std::size_t c_keptBytes = 8;  // "id_orig", "error" and one more

    static bool Keep(std::string& kept, string_view s) {
        if (kept.size() < c_keptBytes) kept.append(s.data(), std::min(s.size(), c_keptBytes - kept.size()));
        return true;
    }
    // The member of the outermost object whose value is being read; Other inside nested values.
    Member Current() const { return m_depth == 1 ? m_member : Member::Other; }
    std::optional<std::int64_t>* IdMember() {
        if (Current() == Member::Id) return &m_id;
        if (Current() == Member::IdOrig) return &m_idOrig;
        return nullptr;
    }
    // A value that is no type's text or no id ends what the member held before.
    bool OtherValue() {
        if (Current() == Member::Type) m_typeText.clear();
        if (std::optional<std::int64_t>* id = IdMember()) id->reset();
        return true;
    }
    bool Leave() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_rootIsObject = false;
    Member m_member = Member::Other;
    std::string m_key;
    std::string m_type;
    std::string m_typeText;  // the last type's text read whole
    std::optional<std::int64_t> m_id;
    std::optional<std::int64_t> m_idOrig;
};

// The text's head, or none for a text that is no document.
std::optional<HeadHandler> ReadHead(std::string_view text) {
    boost::json::parse_options options;
    options.allow_comments = true;
    options.allow_invalid_utf8 = true;
    options.max_depth = static_cast<std::size_t>(Protocol::DefaultLimits().maxDepth);
    boost::json::basic_parser<HeadHandler> parser(options);
    error_code ec;
    // The parser stops after the document: what follows it makes the text no document.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size()) return std::nullopt;
    return parser.handler();
}

// Whether the text has an escape of a UTF-16 surrogate ("\\uD800" to "\\uDFFF", any case).
bool MayEscapeASurrogate(std::string_view utf8) {
    for (std::size_t at = utf8.find("\\u"); at != std::string_view::npos; at = utf8.find("\\u", at + 2)) {
        if (at + 3 >= utf8.size()) return false;
        const char first = utf8[at + 2];
        const char second = utf8[at + 3];
        if ((first == 'd' || first == 'D') && std::string_view("89abcdefABCDEF").find(second) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::optional<HeadHandler> Head(std::string_view utf8) {
    // The protocol's reader takes escapes of lone surrogates, which the parser refuses, as
    // their code units: rewritten first, in a copy, only where an escape may be one (a frame
    // of other escapes is read in place, however large).
    if (!MayEscapeASurrogate(utf8)) return ReadHead(utf8);
    std::string rewritten(utf8);
    static_cast<void>(Utils::JsonLoneSurrogates::Unescape(rewritten));
    return ReadHead(rewritten);
}

}  // namespace

std::optional<std::int64_t> SendId(std::string_view utf8) {
    const std::optional<HeadHandler> head = Head(utf8);
    if (!head || head->Type() != MsgSend::c_type) return std::nullopt;
    return head->Id();
}

std::optional<AnsweredSend> AnswerOrigin(std::string_view utf8) {
    const std::optional<HeadHandler> head = Head(utf8);
    if (!head || !head->IdOrig()) return std::nullopt;
    const bool isRecv = head->Type() == MsgRecv::c_type;
    if (!isRecv && head->Type() != MsgError::c_type) return std::nullopt;
    return AnsweredSend{*head->IdOrig(), isRecv};
}

}  // namespace VelorinVdi::Ws2VirtCh

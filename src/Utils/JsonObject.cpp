/*
 * Converts between the ordered member list and Boost.JSON values, and passes the list to
 * JsonWriter for its text. Names are wide in the list and UTF-8 in Boost.JSON objects, so they are
 * converted on each crossing.
 */
#include "Utils/JsonObject.h"

#include "ESS/Raise.h"
#include "Utils/JsonWriter.h"
#include "Utils/StringUtils.h"

namespace Utils {

boost::json::value JsonText(std::wstring_view text) { return boost::json::value(WideToUtf8KeepingSurrogates(text)); }

void JsonData::Add(std::wstring name, std::wstring_view text) { Add(std::move(name), JsonText(text)); }

// The string values hold the text's own form.
void JsonData::Add(std::wstring name, const Utf8Text& text) { Add(std::move(name), boost::json::value(text.Bytes())); }

boost::json::value JsonData::ToValue() const {
    boost::json::object object;
    object.reserve(m_members.size());
    // A repeated name overwrites the value but keeps its first place: a=1, b=2, a=3 gives
    // {"a":3,"b":2}.
    for (const Member& member : m_members) object[WideToUtf8(member.first)] = member.second;
    return object;
}

std::wstring JsonData::ToString(unsigned options) const { return JsonWriter::Write(m_members, options); }

std::string JsonData::ToUtf8(unsigned options) const { return JsonWriter::WriteUtf8(m_members, options); }

void JsonObjectImpl::CheckType(const boost::json::value& value) const {
    if (!value.is_object()) ESS::Throw<JsonError>(ESS_LOCATION, std::wstring(L"Not an object."));
}

JsonObject::JsonObject(const boost::json::value& value) {
    // Must come first, since get_object requires an object. Called from a constructor, it does not
    // reach an override in a derived class.
    CheckType(value);
    const boost::json::object& object = value.get_object();
    m_members.reserve(object.size());
    for (const auto& member : object) {
        m_members.emplace_back(Utf8ToWide(std::string_view(member.key().data(), member.key().size())), member.value());
    }
}

}  // namespace Utils

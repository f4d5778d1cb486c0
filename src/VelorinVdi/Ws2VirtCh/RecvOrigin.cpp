/*
 * Parses the whole text into a JSON value, then checks it member by member and returns empty at
 * the first mismatch.
 */
#include "VelorinVdi/Ws2VirtCh/RecvOrigin.h"

#include "Utils/JsonReader.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"

namespace VelorinVdi::Ws2VirtCh {

std::optional<std::int64_t> RecvOriginId(std::string_view utf8) {
    const std::optional<boost::json::value> value = Utils::JsonReader::Read(utf8, nullptr);
    const boost::json::object* object = value ? value->if_object() : nullptr;
    if (object == nullptr) return std::nullopt;
    const boost::json::value* type = object->if_contains("type");
    if (type == nullptr || !type->is_string() || type->get_string() != MsgRecv::c_type) return std::nullopt;
    const boost::json::value* id = object->if_contains("id_orig");
    // Only a value held as int64 passes: a string "7", a double such as 7.5 or a uint64 gives
    // empty.
    if (id == nullptr || !id->is_int64()) return std::nullopt;
    return id->get_int64();
}

}  // namespace VelorinVdi::Ws2VirtCh

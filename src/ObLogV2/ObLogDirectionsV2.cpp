/*
 * Holds the ordered log directions, each pairing a formatter with a device under a unique id. Add
 * validates an entry and sends its header to the device, Find and Remove search by id, and
 * Describe renders the list as text. Nothing here locks, so callers must serialise changes with
 * reads.
 */
#include "ObLogV2/ObLogDirectionsV2.h"

#include <algorithm>
#include <typeinfo>

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace ObLogV2 {

namespace {

// The object's class name without namespaces, then its info text in quotes when it has one.
template <class T>
std::string ObjectText(T& obj) {
    std::string name = Platform::FormatTypeidName(typeid(obj).name());
    const std::size_t sep = name.rfind("::");
    if (sep != std::string::npos) name.erase(0, sep + 2);
    const std::wstring info = obj.Info();
    if (!info.empty()) name += fmt::format(" '{}'", Utils::WideToUtf8(info));
    return name;
}

}  // namespace

void LogDirections::Add(const Direction& dir) {
    ESS_ASSERT(dir.Valid());
    if (Find(dir.m_id) != nullptr) ESS_HALT("Dublicate direction: " + dir.m_id);
    const std::wstring header = dir.m_formatter->Header();
    // The header goes out before the entry is stored, so if Write throws, the list stays as it
    // was.
    if (!header.empty()) dir.m_device->Write(header);
    m_list.push_back(dir);
    // The stored entry gets its own flag, whatever dir carried.
    m_list.back().m_failureReported = std::make_shared<bool>(false);
}

bool LogDirections::Remove(const std::string& id) {
    auto it = std::find_if(m_list.begin(), m_list.end(), [&id](const Direction& d) { return d.m_id == id; });
    if (it == m_list.end()) return false;
    m_list.erase(it);
    return true;
}

// The pointer refers into m_list, so a later Add, Remove or Clear can leave it dangling.
const LogDirections::Direction* LogDirections::Find(const std::string& id) const {
    auto it = std::find_if(m_list.begin(), m_list.end(), [&id](const Direction& d) { return d.m_id == id; });
    return it == m_list.end() ? nullptr : &*it;
}

std::string LogDirections::Describe() const {
    std::string out;
    for (const Direction& d : m_list) {
        if (!out.empty()) out += "\n";
        out += fmt::format("id '{}'; formatter {}; device {}", d.m_id, ObjectText(*d.m_formatter),
                           ObjectText(*d.m_device));
    }
    return out;
}

}  // namespace ObLogV2

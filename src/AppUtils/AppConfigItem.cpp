/*
 * Turns member names into configuration keys by text work alone: "m_a" gives "A", while a bare
 * "m_" stays "m_".
 */
#include "AppUtils/AppConfigItem.h"

#include "Utils/StringUtils.h"

namespace AppUtils {

std::string CfgKeyFromMemberName(const std::string& name) {
    if (name.size() < 2) return name;
    if (name.find("m_") != 0) return name;
    if (name.size() == 2) return name;
    return Utils::StringUpCase(name.substr(2, 1)) + name.substr(3);
}

}  // namespace AppUtils

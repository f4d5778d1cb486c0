#pragma once

#include <memory>
#include <string>

namespace ObLogV2 {

// The dotted path of a log node ("R.Test.Inner"); immutable.
class Path {
public:
    // Stops the process on a bad name (see IsValidName).
    Path(std::shared_ptr<Path> parent, const std::string& name);

    const std::string& Name() const { return m_name; }
    const std::string& FullName() const { return m_fullName; }

    // Not empty; printable ASCII (0x20 .. 0x7F) only; no ".".
    static bool IsValidName(const std::string& name);
    // Stops the process with "Bad log name '<name>' (<hex bytes>)" unless the name is valid.
    static void VerifyName(const std::string& name);

private:
    std::shared_ptr<Path> m_parentPath;
    std::string m_name;
    std::string m_fullName;
};

}  // namespace ObLogV2

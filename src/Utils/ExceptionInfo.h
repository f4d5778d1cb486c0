#pragma once

#include <exception>
#include <string>

namespace Utils {

// The five texts describing a caught exception, and their one-line description.
class ExceptionInfo {
public:
    ExceptionInfo() = default;
    explicit ExceptionInfo(const std::exception& e);

    std::wstring ToString() const;

    std::wstring m_sysDescription;  // a system (hardware) fault's description
    std::string m_stackText;
    std::string m_typeName;         // runtime type name of the exception object
    std::wstring m_infoText;        // the exception's text
    std::wstring m_messageText;     // the exception's plain message
};

}  // namespace Utils

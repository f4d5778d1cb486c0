#pragma once

#include <exception>
#include <string>

namespace Utils {

// An exception that carries only a message, outside the program's exception family:
// no location, no stack trace, no hooks.
class ExceptionMsg : public std::exception {
public:
    explicit ExceptionMsg(std::string msg) : m_msg(std::move(msg)) {}
    const char* what() const noexcept override { return m_msg.c_str(); }

private:
    std::string m_msg;
};

}  // namespace Utils

#pragma once

#include <string>
#include <utility>

#include "ESS/Assert.h"
#include "Utils/FmtFormat.h"

namespace Utils {

// An abstract text sink: Add formats a message ("{}" placeholders) and hands the finished
// text to Output, once per call. Without arguments the text passes unchanged (braces are
// not interpreted). Formatting is the log messages' (Utils/FmtFormat.h): narrow text
// arguments of a wide format are UTF-8; a bad format throws fmt::format_error.
class FmtOutput {
public:
    FmtOutput() = default;
    FmtOutput(const FmtOutput&) = delete;
    FmtOutput& operator=(const FmtOutput&) = delete;

    virtual void Output(const std::wstring& text) = 0;
    virtual void Output(const std::string& text) = 0;
    virtual ~FmtOutput() = default;

    template <class... Args>
    void Add(const char* pVal, Args&&... args) {
        ESS_ASSERT(pVal);
        if constexpr (sizeof...(Args) == 0) {
            Output(std::string(pVal));
        } else {
            Output(FmtFormat(pVal, args...));
        }
    }

    template <class... Args>
    void Add(const wchar_t* pVal, Args&&... args) {
        ESS_ASSERT(pVal);
        if constexpr (sizeof...(Args) == 0) {
            Output(std::wstring(pVal));
        } else {
            Output(FmtFormat(pVal, args...));
        }
    }
};

}  // namespace Utils

#pragma once

#include <string>
#include <string_view>

#include "ObLogV2/ObLogDirectionsV2.h"

namespace ObLogV2 {

// The console device: every line, with its line end, on standard output as UTF-8,
// flushed at once so that it interleaves with the program's other console output.
class LogCoutOutput final : public IOutputDevice {
public:
    void Write(const std::wstring& line) override;
    std::wstring Info() override { return {}; }
    bool AcceptsUtf8() const override { return true; }
    void WriteUtf8(std::string_view line) override;
};

}  // namespace ObLogV2

#pragma once

// The written texts of the protocol that both the unit tests and the independent reader
// (python's json over the dump of GoldenDump.cpp) check: each case sends through a fresh
// Protocol, and its last text must equal `text` and read back as `fields`, in order. The
// fields are written by hand, not derived from the messages, so they check the writer.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "VelorinVdi/Ws2VirtCh/Protocol.h"

namespace VdiTesting {

struct GoldenField {
    std::string key;
    std::variant<std::wstring, std::int64_t, bool> value;
};

struct GoldenCase {
    std::string name;
    std::function<void(VelorinVdi::Ws2VirtCh::Protocol&)> send;
    std::wstring text;
    std::vector<GoldenField> fields;
};

std::vector<GoldenCase> GoldenCases();

// The texts a fresh protocol on log hands to its send function, in order.
std::vector<std::wstring> SentTexts(const GoldenCase& golden, const ObLogV2::Log& log);

}  // namespace VdiTesting

#pragma once

// The text layout of written JSON objects (see JsonData::ToString).

#include <string>

#include "Utils/JsonObject.h"

namespace Utils::JsonWriter {

std::wstring Write(const JsonData::Members& members, unsigned options);
// The UTF-8 of Write's text, written as UTF-8 from the start.
std::string WriteUtf8(const JsonData::Members& members, unsigned options);

// A string value's text between the quotes.
std::wstring EscapeString(std::wstring_view text, unsigned options);

}  // namespace Utils::JsonWriter

/*
 * Supplies the non-template parts of options parsing: trimming of pieces, keys and values, and the
 * wide texts for parse and conversion failures.
 */
#include "Utils/OptionsMap.h"

#include "Utils/StringUtils.h"

namespace Utils::OptionsMapDetails {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// For all-blank text begin reaches end, so the second loop does not run and the result is empty.
std::string TrimSpace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

void RaiseNoEquals(const std::string& piece) {
    ESS::Throw<ESS::Exception>(ESS_LOCATION, AnsiToWide("Can't find '=' in " + piece));
}

void RaiseDuplicateKey(const std::string& key) {
    ESS::Throw<ESS::Exception>(ESS_LOCATION, AnsiToWide("Duplicate key '" + key + "'"));
}

std::wstring ExtractFailureText(const std::string& key, const ESS::BaseException& e) {
    return L"Exception for value '" + AnsiToWide(key) + L"' " + e.Text();
}

}  // namespace Utils::OptionsMapDetails

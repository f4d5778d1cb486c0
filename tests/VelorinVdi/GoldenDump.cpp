// Prints the protocol's written texts with the values they must read back as, for a reader
// that shares no code with ours (CheckWrittenJson.py, python's json):
//     case <name>
//     text <the written text, UTF-8, in hex>
//     field <key> s <the string's UTF-16 units, 4 hex digits each> | i <integer> | b true|false
//     end
#include <cstdio>
#include <string>

#include "GoldenMessages.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/StringUtils.h"

namespace {

std::string Hex(const std::string& bytes) {
    std::string out;
    char buffer[3];
    for (const char c : bytes) {
        std::snprintf(buffer, sizeof(buffer), "%02X", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

// By hand rather than through the program's conversions: a lone surrogate must stay one.
std::string Utf16Units(const std::wstring& text) {
    std::string out;
    char buffer[8];
    const auto unit = [&](unsigned u) {
        std::snprintf(buffer, sizeof(buffer), "%04X", u);
        out += buffer;
    };
    for (const wchar_t wc : text) {
        const auto c = static_cast<unsigned>(wc);
        if (c > 0xFFFF) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out.empty() ? "-" : out;
}

struct FieldText {
    std::string operator()(const std::wstring& s) const { return "s " + Utf16Units(s); }
    std::string operator()(std::int64_t i) const { return "i " + std::to_string(i); }
    std::string operator()(bool b) const { return b ? "b true" : "b false"; }
};

}  // namespace

int main() {
    ObLogV2::LogRoot& root = ObLog::Instance();
    for (const VdiTesting::GoldenCase& golden : VdiTesting::GoldenCases()) {
        const std::vector<std::wstring> texts = VdiTesting::SentTexts(golden, root.RootNode());
        if (texts.empty()) return 1;
        std::printf("case %s\ntext %s\n", golden.name.c_str(), Hex(Utils::WideToUtf8(texts.back())).c_str());
        for (const VdiTesting::GoldenField& field : golden.fields) {
            std::printf("field %s %s\n", field.key.c_str(), std::visit(FieldText(), field.value).c_str());
        }
        std::printf("end\n");
    }
    return 0;
}

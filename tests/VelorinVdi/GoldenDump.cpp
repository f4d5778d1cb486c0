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
#include "Support/DumpText.h"
#include "Utils/StringUtils.h"

namespace {

struct FieldText {
    std::string operator()(const std::wstring& s) const { return "s " + Testing::Utf16UnitsHex(s); }
    std::string operator()(std::int64_t i) const { return "i " + std::to_string(i); }
    std::string operator()(bool b) const { return b ? "b true" : "b false"; }
};

}  // namespace

int main() {
    ObLogV2::LogRoot& root = ObLog::Instance();
    for (const VdiTesting::GoldenCase& golden : VdiTesting::GoldenCases()) {
        const std::vector<std::wstring> texts = VdiTesting::SentTexts(golden, root.RootNode());
        if (texts.empty()) return 1;
        std::printf("case %s\ntext %s\n", golden.name.c_str(), Testing::HexBytes(Utils::WideToUtf8(texts.back())).c_str());
        for (const VdiTesting::GoldenField& field : golden.fields) {
            std::printf("field %s %s\n", field.key.c_str(), std::visit(FieldText(), field.value).c_str());
        }
        std::printf("end\n");
    }
    return 0;
}

// Built-in check of joining container elements into one text.

#include <string>
#include <vector>

#include <fmt/xchar.h>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/StringUtils.h"
#include "Utils/StringUtilsTempl.h"

namespace {

using Utils::ConcatenateElements;

void TestElemConcat() {
    struct Persona {
        std::string name;
    };

    const std::vector<int> ages = {13, 14, 35};
    // With no separator given, a bare comma is used, without a space.
    TUT_ASSERT(ConcatenateElements(ages) == "13,14,35");

    const std::vector<Persona> personas = {{"Oak"}, {"Maple"}, {"Pine"}};
    {
        // The callback turns an element into text, so a type with no conversion of its own can be
        // joined.
        const std::string s = ConcatenateElements(personas, [](const Persona& p) { return p.name; });
        TUT_ASSERT(s == "Oak,Maple,Pine");
    }

    // No elements means no separator either.
    TUT_ASSERT(ConcatenateElements(std::vector<float>()) == "");

    {
        const auto quoted = [](const Persona& p) {
            // The first 500 characters fit inside the object itself; longer output moves to the
            // heap.
            fmt::basic_memory_buffer<wchar_t, 500> buffer;
            fmt::format_to(std::back_inserter(buffer), L"'{}'", Utils::AnsiToWide(p.name));
            // The buffer is not null-terminated, so the string is built from pointer and length,
            // and it copies the text before the buffer goes away.
            return std::wstring(buffer.data(), buffer.size());
        };
        // The result type is named explicitly here to get wide text from narrow names.
        const std::wstring s = Utils::Concater<std::vector<Persona>, std::wstring>::Do(personas, quoted, L"; ");
        TUT_ASSERT(s == L"'Oak'; 'Maple'; 'Pine'");
    }
}

}  // namespace

namespace UtilsTests {

void StringUtilsTest() { TestElemConcat(); }

}  // namespace UtilsTests

/*
 * Checks that type names from the runtime, whether demangled on Linux or spelled the Windows way,
 * come out in one short form. Keywords, pointer decorations and blanks are dropped, and the
 * standard strings get their usual short names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "Platform/TypeName.h"

namespace {

struct Foo {};
enum class Colour { Red };

TEST(TypeName, RuntimeNamesBecomeTheReadableForm) {
    EXPECT_EQ(Platform::FormatTypeidName(typeid(std::string).name()), "std::string");
    EXPECT_EQ(Platform::FormatTypeidName(typeid(std::wstring).name()), "std::wstring");
    EXPECT_EQ(Platform::FormatTypeidName(typeid(ESS::Exception).name()), "ESS::Exception");
    EXPECT_EQ(Platform::FormatTypeidName(typeid(std::vector<int>).name()), "std::vector<int,std::allocator<int>>");
    EXPECT_EQ(Platform::FormatTypeidName(typeid(std::vector<std::string>).name()),
              "std::vector<std::string,std::allocator<std::string>>");
    // Blanks go everywhere, even between the words of one type, which is why this reads
    // "unsignedint".
    EXPECT_EQ(Platform::FormatTypeidName(typeid(unsigned int).name()), "unsignedint");
    EXPECT_EQ(Platform::TypeNameOf<Colour>(), "(anonymousnamespace)::Colour");
}

TEST(TypeName, WindowsSpellingsLoseTheirDecorations) {
    // A keyword counts only as a whole word: "subclass" ends in "class" and stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"class std::vector<int,class std::allocator<int> >", "std::vector<int,std::allocator<int>>"},
        {"struct Foo * __ptr64", "Foo*"},
        {"enum X::Mode", "X::Mode"},
        {"class ESS::Exception", "ESS::Exception"},
        {"subclass", "subclass"},
        {"", ""},
    };
    for (const auto& [raw, readable] : cases) EXPECT_EQ(Platform::FormatTypeidName(raw), readable) << raw;
    // Null is accepted and gives the empty name.
    EXPECT_EQ(Platform::FormatTypeidName(nullptr), "");
}

}  // namespace

// Built-in check of enumeration names: names of values, values from names and integers,
// and the list of all values, for a plain and a scoped enumeration.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/algorithm/string/join.hpp>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/EnumNames.h"

// The names the check texts use, over our own enumeration-name header.
namespace magic_enum {

template <class E>
std::string enum_name(E value) {
    return std::string(Utils::EnumName(value));
}

template <class E>
std::optional<E> enum_cast(std::string_view name) {
    return Utils::EnumCast<E>(name);
}

template <class E, class I>
    requires std::is_integral_v<I>
std::optional<E> enum_cast(I value) {
    return Utils::EnumCast<E>(value);
}

template <class E>
constexpr const auto& enum_values() {
    return Utils::EnumValues<E>();
}

}  // namespace magic_enum

namespace {

using namespace std::string_literals;

enum EnumRaw { eOne = 0, eTwo = 1, eThree = 10 };
enum class EnumClass { eOne = 0, eTwo = 1, eThree = 10 };

const std::string c_allValues = "eOne,eTwo,eThree";

template <class E>
std::string AllEnumValues() {
    std::vector<std::string> names;
    for (E value : magic_enum::enum_values<E>()) names.push_back(magic_enum::enum_name(value));
    return boost::algorithm::join(names, ",");
}

void MagicEnumTest() {
    TUT_ASSERT(magic_enum::enum_name(eTwo) == "eTwo"s);
    TUT_ASSERT(magic_enum::enum_name(EnumClass::eTwo) == "eTwo"s);
    TUT_ASSERT(magic_enum::enum_cast<EnumRaw>("eOne") == eOne);
    TUT_ASSERT(magic_enum::enum_cast<EnumClass>("eOne") == EnumClass::eOne);
    TUT_ASSERT(!magic_enum::enum_cast<EnumRaw>("eOneX"));
    TUT_ASSERT(magic_enum::enum_cast<EnumRaw>(10) == eThree);
    TUT_ASSERT(magic_enum::enum_cast<EnumClass>(10) == EnumClass::eThree);
    TUT_ASSERT(!magic_enum::enum_cast<EnumRaw>(8));
    TUT_ASSERT(AllEnumValues<EnumRaw>() == c_allValues);
    TUT_ASSERT(AllEnumValues<EnumClass>() == c_allValues);
}

}  // namespace

namespace UtilsTests {

void LibMagicEnumTest() { MagicEnumTest(); }

}  // namespace UtilsTests

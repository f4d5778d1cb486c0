// Converter chains, the basic value converter and the type-name formatter.

#include <string>

#include "PfrToStr/PfrToStr.h"
#include "TestFw2/Check.h"
#include "Tests/PfrToStrTests/PfrToStrChecks.h"

// The type-name checks need names outside the anonymous namespace.
namespace SpaceForTest {
namespace Inner::Other {
struct X {};
}  // namespace Inner::Other
class StructY {};
}  // namespace SpaceForTest

namespace {

namespace ChainTestTypes {

struct X {
    std::wstring ToString() const { return L"X::ToString"; }
};

struct Y {
    std::wstring ToString() const { return L"Y::ToString"; }
    std::wstring Info() const { return L"Y::Info"; }
};

struct ConvToString {
    template <class T>
    requires requires(const T& v) { v.ToString(); }
    static bool Convert(const T& value, std::wstring& out) {
        out = value.ToString();
        return true;
    }
};

struct ConvInfo {
    template <class T>
    requires requires(const T& v) { v.Info(); }
    static bool Convert(const T& value, std::wstring& out) {
        out = value.Info();
        return true;
    }
};

// A converter's text for a value; the empty text when it does not take the type.
template <class TConv, class T>
std::wstring Convert(const T& value) {
    std::wstring out;
    if constexpr (PfrToStr::ConverterAccepts<TConv, T>) {
        if (!TConv::Convert(value, out)) out.clear();
    }
    return out;
}

// The conditions are the checks' failure texts, spaces included.
// clang-format off
template <class TConv>
void CheckConverter(const std::wstring& resX, const std::wstring& resY) {
    TUT_ASSERT(Convert<TConv>( X{} ) == resX);
    TUT_ASSERT(Convert<TConv>( Y{} ) == resY);
}
// clang-format on

}  // namespace ChainTestTypes

namespace BasicToStrTypes {

struct X {
    int m_value;
};

}  // namespace BasicToStrTypes

}  // namespace

namespace PfrToStrTests {

void ChainTest() {
    using namespace ChainTestTypes;
    CheckConverter<ConvToString>(L"X::ToString", L"Y::ToString");
    CheckConverter<ConvInfo>(L"", L"Y::Info");
    CheckConverter<PfrToStr::ExtraConvChain<ConvInfo, ConvToString>>(L"X::ToString", L"Y::Info");
}

void BasicToStrTest() {
    using BasicToStrTypes::X;
    using PfrToStr::ToStr;
    TUT_ASSERT(ToStr("doom") == L"'doom'");
    TUT_ASSERT(ToStr(1) == L"1");
    TUT_ASSERT(ToStr(true) == L"true");
    TUT_ASSERT(ToStr(X{}) == L"");
}

void TestFormat() {
    using T = SpaceForTest::Inner::Other::X;
    {
        using F = PfrToStr::TypeNameFormat<1>;
        TUT_ASSERT(F::Format<int>() == L"int");
        TUT_ASSERT(F::Format<T>() == L"X");
    }
    {
        using F = PfrToStr::TypeNameFormat<3>;
        TUT_ASSERT(F::Format<int>() == L"int");
        TUT_ASSERT(F::Format<T>() == L"Inner::Other::X");
        TUT_ASSERT(F::Format<SpaceForTest::StructY>() == L"SpaceForTest::StructY");
    }
    {
        using F = PfrToStr::TypeNameFormat<0>;
        TUT_ASSERT(F::Format<int>() == L"int");
        TUT_ASSERT(F::Format<T>() == L"SpaceForTest::Inner::Other::X");
    }
}

}  // namespace PfrToStrTests

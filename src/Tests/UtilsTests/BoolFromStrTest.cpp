// Built-in check of booleans read from narrow and wide text.

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Tests/UtilsTests/CheckedBool.h"

namespace UtilsTests {

void BoolFromStrTest() {
    TUT_ASSERT(!BoolFromStr("2"));
    TUT_ASSERT(!BoolFromStr(""));
    TUT_ASSERT(*BoolFromStr("true") == true);
    TUT_ASSERT(*BoolFromStr("0") == false);

    TUT_ASSERT(!BoolFromStr(L"2"));
    TUT_ASSERT(!BoolFromStr(L""));
    TUT_ASSERT(*BoolFromStr(L"true") == true);
    TUT_ASSERT(*BoolFromStr(L"0") == false);
}

}  // namespace UtilsTests

/*
 * Checks Utils::CmpChain, which compares records key by key: the first key that differs decides,
 * and a true flag reverses the order of its key.
 */
#include <string>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/CmpChain.h"

namespace {

struct Record {
    int m_first;
    int m_second;
    std::string m_name;
};

void Test() {
    Utils::CmpChain<Record> chain;
    chain.Add([](const Record& r) { return r.m_first; }, false)
        .Add([](const Record& r) { return r.m_second; }, false)
        .Add([](const Record& r) { return r.m_name; }, true);
    const auto cmp = [&chain](const Record& a, const Record& b) { return chain.Compare(a, b); };

    TUT_ASSERT(cmp( Record{0, 50, {"Kilo"}}, Record{0, 51, {"Kilo"}} ) < 0);
    TUT_ASSERT(cmp( Record{1, 50, {"Kilo"}}, Record{0, 51, {"Kilo"}} ) > 0);
    // Both numbers tie, so the name decides; its order is reversed, which puts "Kilo" before
    // "Alfa".
    TUT_ASSERT(cmp( Record{1, 50, {"Kilo"}}, Record{1, 50, {"Alfa"}} ) < 0);
    TUT_ASSERT(cmp( Record{1, 50, {"Kilo"}}, Record{1, 50, {"Kilo"}} ) == 0);
}

}  // namespace

void UtilsTests::CmpChainTest() { Test(); }

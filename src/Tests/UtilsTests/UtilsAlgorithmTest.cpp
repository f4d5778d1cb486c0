/*
 * Checks joining container elements with a separator, and finding and removing elements by
 * predicate. The joins cover narrow and wide text, a vector and a list. The predicate checks share
 * one function object that picks elements named "C", and each builds its own data with Make. The
 * entry point finally runs the ordered insertion sequences, which are defined with the ordered
 * insertion check.
 */
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/UtilsAlgorithm.h"

namespace {

using Utils::ExistsInCont;
using Utils::Join;
using Utils::RemoveAllFromCont;

// Returned by value, so Join reads a temporary that lives until the end of the full expression.
std::list<std::wstring> WideList() { return {L"1", L"2", L"3"}; }

void JoinTest() {
    {
        const std::vector<std::string> v{"1", "2", "3"};
        const std::string s = Join(v, std::string(", "));
        TUT_ASSERT(s == "1, 2, 3");
    }
    {
        const std::wstring s = Join(WideList(), L", ");
        TUT_ASSERT(s == L"1, 2, 3");
    }
    {
        const std::wstring s = Join(WideList(), L", ");
        TUT_ASSERT(s == L"1, 2, 3");
    }
}

namespace PredFindTest {

class X {
public:
    explicit X(std::string name) : m_name(std::move(name)) {}
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

// The inner bind is evaluated first and its result passed on, so f(x) means x.Name() == "C".
const std::function<bool(const X&)> f = std::bind(std::equal_to<std::string>(), std::bind(&X::Name, std::placeholders::_1),
                                                  std::string("C"));

std::vector<X> Make(std::initializer_list<const char*> names) {
    std::vector<X> data;
    // The constructor of X is explicit, so elements are built in place from the names.
    for (const char* name : names) data.emplace_back(name);
    return data;
}

// The same data is searched before and after "C" is added, so the predicate must give both
// answers.
void TestExists() {
    std::vector<X> data = Make({"A", "B"});
    TUT_ASSERT(!ExistsInCont(data, f));
    data.emplace_back("C");
    TUT_ASSERT(ExistsInCont(data, f));
}

// A, B, C, B, C, A loses its two "C" elements: 2 is returned and 4 remain, so the container really
// shrinks.
void TestRemove() {
    std::vector<X> data = Make({"A", "B", "C", "B", "C", "A"});
    TUT_ASSERT(RemoveAllFromCont(data, f) == 2);
    TUT_ASSERT(data.size() == 4);
    TUT_ASSERT(!ExistsInCont(data, f));
}

}  // namespace PredFindTest

}  // namespace

void UtilsTests::UtilsAlgorithmTest() {
    JoinTest();
    PredFindTest::TestExists();
    PredFindTest::TestRemove();
    OrderedInsertSequences();
}

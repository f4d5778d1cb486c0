/*
 * Sorts a fixed table of records in two ways and compares the resulting order of m_index with a
 * list written by hand. One ordering uses the value alone; the other breaks ties with a three-way
 * comparison of the name lists, done by CmpContainer through Utils::CompareContToInt. Both go
 * through SortAndVerify, which sorts a copy.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/ComparableT.h"

namespace UtilsCT {

// Three-way comparison of two containers, element by element.
template <class C1, class C2, class F>
int CompareContToInt(const C1& c1, const C2& c2, F cmp) {
    return Utils::CompareContToInt(c1, c2, cmp);
}

template <class Cont>
class CmpContainer {
public:
    // Keeps only the pointer, so the container must outlive this object; null is a failed
    // assertion.
    explicit CmpContainer(const Cont* p) : m_p(p) { ESS_ASSERT(m_p); }

    int Compare(const CmpContainer& other) const {
        using E = typename Cont::value_type;
        return UtilsCT::CompareContToInt(*m_p, *other.m_p, &Utils::CompareToInt<E>);
    }

private:
    const Cont* m_p;
};

}  // namespace UtilsCT

namespace {

struct TestStruct {
    int m_index;
    double m_value;
    std::vector<std::string> m_names;
};

// m_index equals the position in the table. Records 2 to 5 share the value 3.1, so the value alone
// leaves them tied.
std::vector<TestStruct> Records() {
    return {
        {0, 1.5, {""}}, {1, 0.6, {""}}, {2, 3.1, {"bcd"}}, {3, 3.1, {"abcmm"}},
        {4, 3.1, {"ddd"}}, {5, 3.1, {"cef"}}, {6, 2.2, {""}},
    };
}

enum class Ordered { SingleField, MultiField };

std::vector<int> OrderIndexes(Ordered ordered) {
    switch (ordered) {
        case Ordered::SingleField:
            // Values 0.6, 1.5 and 2.2 come first, then the tied records in table order.
            return {1, 0, 6, 2, 3, 4, 5};
        case Ordered::MultiField:
            // The tie is broken by name: "abcmm", "bcd", "cef", "ddd".
            return {1, 0, 6, 3, 2, 5, 4};
    }
    throw ESS::NoReturnException();
}

template <class Cont>
void Verify(const Cont& cont, const std::vector<int>& indexes) {
    // Equal sizes come first, since the loop uses one index for both.
    ESS_ASSERT(cont.size() == indexes.size());
    for (std::size_t i = 0; i < cont.size(); ++i) {
        if (indexes.at(i) != cont[i].m_index) {
            ESS::DoAssert(fmt::format("Bad value for index {}: excect {} got {}", i, indexes.at(i), cont[i].m_index),
                          ESS_LOCATION, true);
        }
    }
}

template <class Record, class Less>
void SortAndVerify(const std::vector<Record>& records, Less less, Ordered ordered) {
    std::vector<Record> sorted = records;
    // The sort must be stable: the single-field order expects tied records to keep their table
    // order, which std::sort does not promise.
    std::stable_sort(sorted.begin(), sorted.end(), less);
    Verify(sorted, OrderIndexes(ordered));
}

void TestSingleField() {
    const auto byValue = [member = &TestStruct::m_value](const TestStruct& a, const TestStruct& b) {
        return a.*member < b.*member;
    };
    SortAndVerify(Records(), byValue, Ordered::SingleField);
}

void TestMultiField() {
    struct X {
        int m_index;
        double m_value;
        std::vector<std::string> m_names;

        bool operator<(const X& other) const {
            if (m_value < other.m_value) return true;
            // Asking in both directions leaves only equal values for the names to decide.
            if (other.m_value < m_value) return false;
            using Names = UtilsCT::CmpContainer<std::vector<std::string>>;
            return Names(&m_names).Compare(Names(&other.m_names)) < 0;
        }
    };
    std::vector<X> records;
    for (const TestStruct& r : Records()) records.push_back({r.m_index, r.m_value, r.m_names});
    SortAndVerify(records, [](const X& a, const X& b) { return a < b; }, Ordered::MultiField);
}

}  // namespace

void UtilsTests::ComparableTest() {
    TestSingleField();
    TestMultiField();
}

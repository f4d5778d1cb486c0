/*
 * Checks Utils::FindIf on whole containers: its result tests as true when an element matched,
 * gives the position through Iter() and reaches the element through * and ->. The first function
 * covers plain lookups, including a miss and writes through the result. The second adds an
 * optional projection, which turns an element into the value the predicate sees, and runs it over
 * raw pointers and over a boost::ptr_vector.
 */
#include <utility>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/AlgorithmFindIf.h"

namespace {

void FindIfOptTest() {
    {
        std::vector<int> vec{2, 1, 0};
        const std::vector<int>& v = vec;
        {
            const auto i = Utils::FindIf(v, [](int e) { return e == 0; });
            TUT_ASSERT(i);
            TUT_ASSERT(i.Iter() == v.begin() + 2);
            TUT_ASSERT(*i == 0);
        }
        {
            const auto i = Utils::FindIf(v, [](int e) { return e == 10; });
            TUT_ASSERT(!i);
        }
        *Utils::FindIf(vec, [](int e) { return e == 2; }) = 4;
        *Utils::FindIf(vec, [](int e) { return e == 4; }).Iter() = 5;
        // The first write turns 2 into 4 and the second finds that 4 and makes it 5, so the result
        // must refer to the element itself, not to a copy.
        TUT_ASSERT(vec.front() == 5);
    }
    {
        std::vector<std::pair<int, int>> vec{{0, 0}};
        {
            const auto i = Utils::FindIf(vec, [](const std::pair<int, int>& e) { return e.first == 0; });
            TUT_ASSERT(i);
            TUT_ASSERT(i->first == 0);
        }
        Utils::FindIf(vec, [](const std::pair<int, int>& e) { return e.first == 0; })->first = 1;
        TUT_ASSERT(vec.front().first == 1);
    }
}

struct Obj {
    int m_val;
};

void FindIfProjTest() {
    const Obj objFirst{-1};
    const Obj obj{42};
    {
        // The projection maps the two pointers to -1 and 42, so the predicate compares plain ints
        // and the second element matches.
        std::vector<const Obj*> vec{&objFirst, &obj};
        const auto res = Utils::FindIf(
            vec, [&](int v) { return v == obj.m_val; }, [](const Obj* p) { return p->m_val; });
        TUT_ASSERT(res.Iter() == vec.begin() + 1);
        TUT_ASSERT((*res)->m_val == obj.m_val);
    }
    {
        std::vector<const Obj*> vec{&objFirst, &obj};
        const auto res = Utils::FindIf(vec, [&](const Obj* p) { return p->m_val == obj.m_val; });
        TUT_ASSERT(res.Iter() == vec.begin() + 1);
        TUT_ASSERT((*res)->m_val == obj.m_val);
    }
    {
        std::vector<const Obj*> vec{&objFirst, &obj};
        const auto res = Utils::FindIf(vec, [&](const Obj* p) { return p->m_val < obj.m_val; });
        // Only -1 is below 42; a match at begin() is a hit like any other.
        TUT_ASSERT(res.Iter() == vec.begin());
        TUT_ASSERT((*res)->m_val == objFirst.m_val);
    }
    {
        std::vector<const Obj*> vec{&objFirst, &obj};
        const auto res = Utils::FindIf(vec, [](const Obj* p) { return p->m_val == 10; });
        TUT_ASSERT(!res);
    }
    {
        // A ptr_vector iterates over objects, so the projection takes a reference and res->
        // reaches Obj without a second dereference.
        boost::ptr_vector<Obj> vec;
        vec.push_back(new Obj(objFirst));
        vec.push_back(new Obj(obj));
        const auto res = Utils::FindIf(
            vec, [&](int v) { return v == obj.m_val; }, [](const Obj& o) { return o.m_val; });
        TUT_ASSERT(res.Iter() == vec.begin() + 1);
        TUT_ASSERT(res->m_val == obj.m_val);
    }
}

}  // namespace

void UtilsTests::AlgorithmFindIfTest() {
    FindIfOptTest();
    FindIfProjTest();
}

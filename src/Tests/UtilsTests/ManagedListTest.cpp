/*
 * Checks a list of pointers that may or may not own its items and may or may not accept null. The
 * steps create counted objects and pass them through adding, replacing, deleting, detaching,
 * finding and resizing. One counter of live objects runs through the tests, so a leak or a double
 * delete leaves it off zero at the end. Misuse is run through Provoke, and a hook held by the
 * driver counts the assertions it sets off. Both totals are compared last, so a new misuse step
 * also changes the expected number.
 */
#include <cstddef>

#include "ESS/ExceptionHook.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/ManagedList.h"

namespace {

// Raises the shared counter when made and lowers it when destroyed, which makes the list's
// deletions visible from outside.
class TestClass {
public:
    TestClass(int val, int& allocCounter) : m_val(val), m_allocCounter(allocCounter) { ++m_allocCounter; }
    ~TestClass() { --m_allocCounter; }
    // An implicit copy would lower the counter on destruction without having raised it, so copying
    // is ruled out.
    TestClass(const TestClass&) = delete;
    TestClass& operator=(const TestClass&) = delete;

    int Val() const { return m_val; }

private:
    int m_val;
    int& m_allocCounter;
};

using List = Utils::ManagedList<TestClass>;

const std::size_t nullCount = 5;
const std::size_t reserveCount = 5;
// The literal 10 in the Resize calls of TestResize has to match this value, since sizes are
// compared with it.
const std::size_t resizeSize = 10;

// The list settings: owning+null, owning, null-only, plain.
const bool c_owns = true;
// The opposite settings are written as !c_owns and !c_allowNull, so the constructor calls read as
// words.
const bool c_allowNull = true;

// Runs a step that must stop at one of the list's assertions (counted by the driver's hook).
template <class F>
void Provoke(F f) {
    // The hook's exception ends the step at its first assertion and is swallowed here. A step that
    // raises none passes silently at this point and shows only in the driver's final count.
    try {
        f();
    } catch (const ESS::HookRethrow&) {
    }
}

void TestConstructorAndDesctuctor(int& allocCounter) {
    { List m(c_owns, !c_allowNull); }
    {
        List m(c_owns, !c_allowNull);
        m.Add(new TestClass(5, allocCounter));
    }
    {
        // The list does not own p, so the object must outlive it; the delete after the scope would
        // be a second one if the list had destroyed it.
        TestClass* p = new TestClass(5, allocCounter);
        {
            List m(!c_owns, !c_allowNull);
            m.Add(p);
        }
        TUT_ASSERT(p != 0);
        delete p;
    }
    // Reserving sets the capacity only: the list stays empty, with no null items put in.
    for (int i = 0; i < 2; ++i) {
        List m(c_owns, !c_allowNull, reserveCount);
        TUT_ASSERT(m.Size() == 0);
        TUT_ASSERT(m.Capacity() == reserveCount);
        TUT_ASSERT(m.IsEmpty());
    }
    {
        List m(c_owns, !c_allowNull);
        // Empty items are nulls, so a list that refuses null must assert.
        Provoke([&] { m.AddEmptyItems(1); });
    }
    {
        List m(c_owns, c_allowNull);
        m.AddEmptyItems(1);
    }
}

void TestAddAndAddNullItem(int& allocCounter) {
    {
        List m(c_owns, c_allowNull);
        // Nulls count as items: after five of them p lands at index 5 and the size is 6.
        m.AddEmptyItems(nullCount);
        TUT_ASSERT(m.Size() == nullCount);
        TUT_ASSERT(m[0] == 0);
        TestClass* p = new TestClass(10, allocCounter);
        m.Add(p);
        TUT_ASSERT(m.Size() == nullCount + 1);
        TUT_ASSERT(m[m.Size() - 1] == p);
        m.Add(nullptr);
        TUT_ASSERT(m[m.Size() - 1] == 0);
    }
    {
        List m(c_owns, !c_allowNull);
        m.Add(new TestClass(10, allocCounter));
        TUT_ASSERT(m.Size() == 1);
        // Both ways of bringing in a null are refused, which adds two assertions to the count.
        Provoke([&] { m.AddEmptyItems(5); });
        Provoke([&] { m.Add(nullptr); });
    }
}

void TestSet(int& allocCounter) {
    {
        List m(c_owns, !c_allowNull);
        TestClass* p0 = new TestClass(10, allocCounter);
        TestClass* p1 = new TestClass(20, allocCounter);
        m.Add(p0);
        TUT_ASSERT(m[0] == p0);
        // An owning list deletes the item it replaces. p0 is not deleted here by hand, so a list
        // that merely dropped it would leave the final counter at 1.
        m.Set(0, p1);
        TUT_ASSERT(m.Size() == 1);
        TUT_ASSERT(m[0] == p1);
    }
    {
        List m(c_owns, !c_allowNull);
        // The null and the index are both wrong here, yet the step ends at the first assertion and
        // counts once.
        Provoke([&] { m.Set(1, nullptr); });
    }
    {
        TestClass* p0 = new TestClass(30, allocCounter);
        TestClass* p1 = new TestClass(40, allocCounter);
        {
            List m(!c_owns, !c_allowNull);
            m.Add(p0);
            TUT_ASSERT(m[0] == p0);
            // Without ownership the replaced p0 stays alive, so both objects are deleted by hand
            // below.
            m.Set(0, p1);
            TUT_ASSERT(m[0] == p1);
        }
        TUT_ASSERT(p0 != 0);
        delete p0;
        delete p1;
    }
    {
        List m(c_owns, c_allowNull);
        // Null is allowed in this list, so it is the index that must be refused: Set replaces an
        // existing item and does not append.
        Provoke([&] { m.Set(0, nullptr); });
    }
    {
        List m(c_owns, c_allowNull);
        m.AddEmptyItems(2);
        Provoke([&] { m.Set(8, nullptr); });
    }
}

void TestDeleteAndClear(int& allocCounter) {
    {
        List m(c_owns, c_allowNull);
        TestClass* p0 = new TestClass(50, allocCounter);
        TestClass* p1 = new TestClass(60, allocCounter);
        TestClass* p2 = new TestClass(70, allocCounter);
        TestClass* p3 = new TestClass(80, allocCounter);
        m.Add(p0);
        m.Add(p1);
        m.Add(p2);
        m.Add(p3);
        // Later items move down by one, so p1 becomes index 0 and p3 index 2, which is the one the
        // next Delete removes.
        m.Delete(0);
        TUT_ASSERT(m.Size() == 3);
        TUT_ASSERT(m[0] == p1);
        TUT_ASSERT(m[1] == p2);
        TUT_ASSERT(m[2] == p3);
        m.Delete(2);
        TUT_ASSERT(m.Size() == 2);
        TUT_ASSERT(m[0] == p1);
        TUT_ASSERT(m[1] == p2);
        // The two items left are destroyed here, not just forgotten, as the list owns them.
        m.Clear();
        TUT_ASSERT(m.Size() == 0);
    }
    {
        TestClass* p0 = new TestClass(10, allocCounter);
        TestClass* p1 = new TestClass(20, allocCounter);
        {
            List m(!c_owns, c_allowNull);
            m.Add(p0);
            m.Add(p1);
            // Only the slot goes away; p0 itself lives on and is deleted after the scope.
            m.Delete(0);
            TUT_ASSERT(m.Size() == 1);
            TUT_ASSERT(p0 != 0);
            TUT_ASSERT(m[0] == p1);
            m.Clear();
            TUT_ASSERT(m.Size() == 0);
        }
        TUT_ASSERT(p1 != 0);
        delete p0;
        delete p1;
    }
    {
        List m(c_owns, !c_allowNull);
        Provoke([&] { m.Delete(0); });
    }
    {
        List m(c_owns, c_allowNull, reserveCount);
        // Reserved capacity holds no items, so index 0 is out of range even with room for five.
        Provoke([&] { m.Delete(0); });
    }
    {
        List m(c_owns, c_allowNull);
        m.Add(new TestClass(10, allocCounter));
        // With one item the last valid index is 0; an index equal to the size must be caught.
        Provoke([&] { m.Delete(1); });
    }
    {
        List m(c_owns, !c_allowNull);
        m.Clear();
    }
    {
        List m(c_owns, c_allowNull);
        // Clearing an owning list has to cope with slots that hold no object.
        m.AddEmptyItems(5);
        TUT_ASSERT(m.Size() == 5);
        m.Clear();
        TUT_ASSERT(m.Size() == 0);
    }
}

// Detach removes the slot and returns the pointer without deleting the object, so the caller has
// to delete it even when the list was the owner.
void TestDetach(int& allocCounter) {
    {
        List m(c_owns, c_allowNull);
        TestClass* p0 = new TestClass(10, allocCounter);
        TestClass* p1 = new TestClass(20, allocCounter);
        m.Add(p0);
        m.Add(p1);
        m.AddEmptyItems(1);

        // Taking the null from the end leaves p0 and p1 at indexes 0 and 1.
        TestClass* pNull = m.Detach(2);
        TUT_ASSERT(pNull == 0);
        TUT_ASSERT(m.Size() == 2);

        TestClass* sameP0 = m.Detach(0);
        delete sameP0;
        TUT_ASSERT(p0 == sameP0);
        TUT_ASSERT(m.Size() == 1);

        // p1 moved down when p0 was detached, hence index 0 again.
        TestClass* sameP1 = m.Detach(0);
        delete sameP1;
        TUT_ASSERT(p1 == sameP1);
        TUT_ASSERT(m.Size() == 0);
    }
    {
        List m(!c_owns, c_allowNull);
        TestClass* p0 = new TestClass(30, allocCounter);
        m.Add(p0);
        TestClass* sameP0 = m.Detach(0);
        delete sameP0;
        TUT_ASSERT(p0 == sameP0);
        TUT_ASSERT(m.Size() == 0);
    }
}

void TestAccess(int& allocCounter) {
    {
        List m(!c_owns, c_allowNull, reserveCount);
        TestClass* p = new TestClass(10, allocCounter);
        m.Add(p);
        TUT_ASSERT(m.Size() == 1);
        TUT_ASSERT(m[0] == p);
        // The list still holds this address when it goes out of scope; as it does not own the
        // object, its destructor must leave it alone.
        delete p;
    }
    {
        List m(c_owns, c_allowNull, reserveCount);
        m.Add(new TestClass(20, allocCounter));
        m.Add(new TestClass(30, allocCounter));
        m.Add(new TestClass(40, allocCounter));
        TUT_ASSERT(m.Size() == 3);
        // The values prove that items keep the order in which they were added.
        TUT_ASSERT(m[0]->Val() == 20);
        TUT_ASSERT(m[1]->Val() == 30);
        TUT_ASSERT(m[2]->Val() == 40);
    }
}

void TestFind(int& allocCounter) {
    {
        List m(c_owns, c_allowNull);
        TestClass* p = new TestClass(1000, allocCounter);
        m.Add(new TestClass(10, allocCounter));
        m.Add(new TestClass(20, allocCounter));
        m.AddEmptyItems(1);
        m.Add(new TestClass(40, allocCounter));
        m.Add(p);
        m.Add(new TestClass(60, allocCounter));

        const int foundNullIndex = m.Find(nullptr);
        // Null can be searched for like an address. The order is 10, 20, null, 40, p, 60, so null
        // is at 2 and p at 4.
        TUT_ASSERT(foundNullIndex == 2);
        int foundIndex = m.Find(p);
        TUT_ASSERT(foundIndex == 4);
        m.Delete(4);
        foundIndex = m.Find(p);  // only the address is compared; the object is gone
        // Not found is a negative result, which is why the index is a signed int.
        TUT_ASSERT(foundIndex < 0);
    }
    {
        List m(c_owns, c_allowNull);
        m.AddEmptyItems(5);
        const int foundNullIndex = m.Find(nullptr);
        // Of several equal items the first one is reported.
        TUT_ASSERT(foundNullIndex == 0);
    }
}

void TestResize(int& allocCounter) {
    {
        List m(c_owns, c_allowNull);
        // Growing fills the new slots with null, as the first and last show.
        m.Resize(resizeSize);
        TUT_ASSERT(m.Size() == resizeSize);
        TUT_ASSERT(m[0] == 0);
        TUT_ASSERT(m[m.Size() - 1] == 0);
        TestClass* p = new TestClass(10, allocCounter);
        m.Set(0, p);
        TUT_ASSERT(m.Size() == resizeSize);
        TUT_ASSERT(m[0] == p);
        // Add appends after the nulls rather than filling the first free slot, so the new item
        // gets index 10.
        m.Add(new TestClass(20, allocCounter));
        TUT_ASSERT(m.Size() == (resizeSize + 1));
        TUT_ASSERT(m[resizeSize]->Val() == 20);
    }
    {
        List m(c_owns, c_allowNull);
        m.Add(new TestClass(30, allocCounter));
        TUT_ASSERT(m.Size() == 1);
        TUT_ASSERT(m[0]->Val() == 30);
        m.Resize(10);
        TUT_ASSERT(m.Size() == resizeSize);
        // Setting a null slot hands the new object to the list and leaves the size as it was.
        m.Set(1, new TestClass(40, allocCounter));
        TUT_ASSERT(m[1]->Val() == 40);
        TUT_ASSERT(m.Size() == resizeSize);
        m.Add(new TestClass(50, allocCounter));
        TUT_ASSERT(m.Size() == resizeSize + 1);
        TUT_ASSERT(m[m.Size() - 1]->Val() == 50);
        // Shrinking from 11 to 10 cuts the last item, the one with 50, and the owning list must
        // delete it for the counter to come out right.
        m.Resize(10);
        TUT_ASSERT(m.Size() == resizeSize);
        TUT_ASSERT(m[0]->Val() == 30);
    }
    {
        List m(c_owns, c_allowNull, reserveCount);
        // The sizes 4 and 6 lie on either side of the reserve of 5, so resizing is tried both
        // within the capacity and beyond it.
        m.Resize(4);
        TUT_ASSERT(m.Size() == (reserveCount - 1));
        m.Resize(6);
        TUT_ASSERT(m.Size() == (reserveCount + 1));
        m.Resize(0);
        TUT_ASSERT(m.IsEmpty());
    }
    {
        List m(c_owns, c_allowNull, reserveCount);
        m.Add(new TestClass(60, allocCounter));
        TUT_ASSERT(m.Size() == 1);
        // Growing past the reserve must carry the existing item over.
        m.Resize(10);
        TUT_ASSERT(m.Size() == resizeSize);
        TUT_ASSERT(m[0] != 0);
    }
    {
        TestClass* p0 = new TestClass(70, allocCounter);
        TestClass* p1 = new TestClass(80, allocCounter);
        TestClass* p2 = new TestClass(90, allocCounter);
        {
            List m(!c_owns, c_allowNull);
            m.Add(p0);
            TUT_ASSERT(m.Size() == 1);
            TUT_ASSERT(m[0] == p0);
            m.Resize(10);
            TUT_ASSERT(m.Size() == resizeSize);
            TUT_ASSERT(m[0] == p0);
            m.Set(1, p1);
            TUT_ASSERT(m[1] == p1);
            TUT_ASSERT(m.Size() == resizeSize);
            m.Add(p2);
            TUT_ASSERT(m.Size() == (resizeSize + 1));
            TUT_ASSERT(m[m.Size() - 1] == p2);
            // p2 is cut from the list but not destroyed, so it is deleted below with the other
            // two.
            m.Resize(10);
            TUT_ASSERT(m.Size() == resizeSize);
            TUT_ASSERT(m[0] == p0);
            TUT_ASSERT(m[1] == p1);
        }
        delete p0;
        delete p1;
        delete p2;
    }
}

// The stored values equal their positions, so comparing them with a running index proves that
// items are visited in order.
void TestForEach() {
    Utils::ManagedList<int> m(c_owns, !c_allowNull);
    m.Add(new int(0));
    m.Add(new int(1));
    m.Add(new int(2));
    int index = 0;
    m.ForEach([&index](int& val) { TUT_ASSERT(index++ == val); });
}

}  // namespace

void UtilsTests::ManagedListTest() {
    // Has to exist before the first Provoke, which relies on assertions being turned into
    // HookRethrow.
    ESS::ExceptionHookRethrow<ESS::HookRethrow> assertCounter;
    int allocCounter = 0;
    TestConstructorAndDesctuctor(allocCounter);
    TestAddAndAddNullItem(allocCounter);
    TestSet(allocCounter);
    TestDeleteAndClear(allocCounter);
    TestDetach(allocCounter);
    TestAccess(allocCounter);
    TestFind(allocCounter);
    TestResize(allocCounter);
    TestForEach();
    // Read only after the lists above are gone, so zero means that what was created was also
    // destroyed.
    TUT_ASSERT(allocCounter == 0);
    // One from the constructor test, two from adding, three from Set and three from Delete make
    // nine.
    TUT_ASSERT(assertCounter.getCounter() == 9);
}

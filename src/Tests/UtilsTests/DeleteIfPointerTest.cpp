// Built-in check of the three ways a generic owner releases an object: deleted, left
// alone, or handed to its own special destroy.

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/DeleteIfPointer.h"

namespace {

int g_usualDestroyed = 0;

class UsualClass {
public:
    explicit UsualClass(int value) : m_value(value) {}
    ~UsualClass() { ++g_usualDestroyed; }
    int Value() const { return m_value; }

private:
    int m_value;
};

class NotDeleted : public Utils::INonDestructable {};

class SpecDestroy : public Utils::ISpecialDestructable {
public:
    void SpecialDestroy() override { ++m_counter; }
    int m_counter = 0;
};

}  // namespace

namespace UtilsTests {

void DeleteIfPointerTest() {
    g_usualDestroyed = 0;
    Utils::Detail::TryDeletePointer::Do(new UsualClass(0));
    TUT_ASSERT(g_usualDestroyed == 1);

    // Objects that must not be freed live on the stack: a wrong delete would be caught.
    NotDeleted notDeleted;
    Utils::Detail::TryDeletePointer::Do(&notDeleted);

    SpecDestroy specDestroy;
    Utils::Detail::TryDeletePointer::Do(&specDestroy);
    TUT_ASSERT(specDestroy.m_counter == 1);
}

}  // namespace UtilsTests

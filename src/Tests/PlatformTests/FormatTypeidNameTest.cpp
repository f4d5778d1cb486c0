// Built-in check of the type-name prettifier on nested, namespaced and plain types.

#include <string>
#include <typeinfo>

#include "Platform/TypeName.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"

namespace Namespace_Name {

// The sample types stay outside the anonymous namespace below, so that their type names carry no
// anonymous-namespace part and can be compared with fixed text.
class Class12Name {
public:
    class InnerClass13E {};
};

class ClassWithEnum {
public:
    enum States { Idle };
};

}  // namespace Namespace_Name

class NonNamespaceClassE {
public:
    struct InnerStruct {};
};

enum NonNamespaceState { NonNamespaceIdle };

namespace {

// The spelling of type_info::name() is up to the implementation, so the raw name is never compared
// itself: only the formatter's result must equal the expected text, character for character.
bool NamesCompare(const std::string& expected, const char* rawName) {
    return expected == Platform::FormatTypeidName(rawName);
}

void FormatTypeidNameTest() {
    TUT_ASSERT(NamesCompare("Namespace_Name::Class12Name::InnerClass13E", typeid(Namespace_Name::Class12Name::InnerClass13E).name()));
    TUT_ASSERT(NamesCompare("Namespace_Name::ClassWithEnum::States", typeid(Namespace_Name::ClassWithEnum::States).name()));
    TUT_ASSERT(NamesCompare("Namespace_Name::Class12Name*", typeid(Namespace_Name::Class12Name*).name()));
    TUT_ASSERT(NamesCompare("NonNamespaceClassE", typeid(NonNamespaceClassE).name()));
    TUT_ASSERT(NamesCompare("NonNamespaceClassE::InnerStruct", typeid(NonNamespaceClassE::InnerStruct).name()));
    TUT_ASSERT(NamesCompare("NonNamespaceClassE*", typeid(NonNamespaceClassE*).name()));
    TUT_ASSERT(NamesCompare("NonNamespaceClassE::InnerStruct*", typeid(NonNamespaceClassE::InnerStruct*).name()));
    TUT_ASSERT(NamesCompare("NonNamespaceState", typeid(NonNamespaceState).name()));
    TUT_ASSERT(NamesCompare("bool", typeid(bool).name()));
    TUT_ASSERT(NamesCompare("int", typeid(int).name()));
    // std::string is an alias of a std::basic_string specialisation, so this expects the short
    // alias and not the template with its arguments.
    TUT_ASSERT(NamesCompare("std::string", typeid(std::string).name()));
}

// The constructor of the namespace-scope object registers the check during static initialisation,
// so no other code here has to call it.
struct Registration {
    Registration() { TestFw2::Test::Register({nullptr, "/Platform/", "FormatTypeidName", FormatTypeidNameTest, -99}); }
} g_registration;

}  // namespace

// The reflection self-checks ("/ObMeta/"): the to-string and clear processors, MessagePack
// both ways, the example records' comparisons, the typed-call dispatch by field kind and
// setting a field by name, all over the example data.

#include <cstdint>
#include <memory>
#include <string>

#include "ESS/Exceptions.h"
#include "ObMeta/FieldAccess.h"
#include "ObMeta/MsgPackSerializer.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "ObMeta/ObMetaObjectClearProcessor.h"
#include "ObMeta/ObMetaSerializationProcessor.h"
#include "ObMeta/ObMetaToStringProcessor.h"
#include "ObMeta/ObSerializer.h"
#include "ObMeta/TypedCall.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Tests/ObMetaTests/ObMetaExampleData.h"
#include "Utils/ByteArray.h"
#include "Utils/DelayInit.h"

namespace {

using ObMetaExampleData::Contact;
using ObMetaExampleData::PhoneNumber;

// Passed by Add for each check of this group.
constexpr std::int32_t c_groupOrder = -95;

// ---------------------------------------------------------------------------------------

// The sample as the to-string processor prints it with a three-blank indentation unit.
const wchar_t* const c_expectedSampleText =
    L"type = ObMetaExampleData::Contact: {\n"
    L"   {\n"
    L"      m_dbName: \"Contacts\"\n"
    L"      m_ids[3]: [\n"
    L"         1,\n"
    L"         2,\n"
    L"         3\n"
    L"      ]\n"
    L"   }\n"
    L"   m_name: \"Developer\"\n"
    L"   m_addr:    {\n"
    L"      m_country: \"Canada\"\n"
    L"      m_state: \"Quebec\"\n"
    L"      m_city: \"Quebec\"\n"
    L"      m_street: \"Rue Saint Jean\"\n"
    L"      m_buildingNo: 21\n"
    L"   }\n"
    L"   m_numbers[3]: [\n"
    L"      {\n"
    L"         m_type: tMobile\n"
    L"         m_duplicatedType: 42\n"
    L"         m_number: \"123 4345 546456\"\n"
    L"      },\n"
    L"      {\n"
    L"         m_type: tHome\n"
    L"         m_duplicatedType: 700\n"
    L"         m_number: \"5345345346\"\n"
    L"      },\n"
    L"      {\n"
    L"         m_type: tOffice\n"
    L"         m_duplicatedType: 1000\n"
    L"         m_number: \"+45645654647979\"\n"
    L"      }\n"
    L"   ]\n"
    L"   m_img: [60] \"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 ...\"\n"
    L"   m_description: \"WString value\"\n"
    L"   m_doubleData: 1.56\n"
    L"   m_uint16Field: 42\n"
    L"   m_floatField: 42.42\n"
    L"   m_boolValue: false\n"
    L"}\n";

// Compares the whole text at once, so indentation, field order and line ends all count. The image
// shows its full size, 60, but just its first 20 bytes, 00 to 13 in hexadecimal, followed by dots.
void TestToStringProcessor() {
    Contact contact = ObMetaExampleData::MakeSampleContact();
    ObMeta::ObMetaToStringProcessor proc;
    // Has to be set before the dispatch, which writes the text as it walks the fields.
    proc.m_indent = L"   ";
    ObMeta::DispatchMeta(&contact, proc, true);
    const std::wstring expected = c_expectedSampleText;
    const std::wstring actual = proc.m_stream.str();
    TUT_ASSERT(expected == actual);
}

// ---------------------------------------------------------------------------------------

void VerifyCleared(const Contact& contact) {
    // The two checks support each other: a fresh Contact has itself been through ObjectClear,
    // while IsEmpty() looks at the field values directly.
    TUT_ASSERT(contact.IsEmpty());
    TUT_ASSERT(contact.EqualsTo(ObMetaExampleData::Contact()));
}

// Clears by both routes, a processor passed to DispatchMeta and the ObjectClear shortcut, and
// expects the same result from each.
void TestClearProcessor() {
    const Contact sample = ObMetaExampleData::MakeSampleContact();

    Contact copy = sample;
    ObMeta::ObMetaObjectClearProcessor proc;
    ObMeta::DispatchMeta(&copy, proc, true);
    VerifyCleared(copy);

    Contact second = sample;
    ObMeta::ObjectClear(&second);
    VerifyCleared(second);

    // The copies shared the image's storage; clearing them left the source alone.
    TUT_ASSERT(sample == ObMetaExampleData::MakeSampleContact());

    PhoneNumber number;
    number.m_number = "123 4345 546456";
    static_cast<void>(number.m_type.FromInt(ObMeta::EnumValue(0), true));  // raise set: found or thrown
    // Gives the plain enumeration a value other than 0, so that the clear has something to undo in
    // it.
    number.m_duplicatedType = static_cast<PhoneNumber::DuplicatedType>(42);
    ObMeta::ObMetaObjectClearProcessor numberProc;
    ObMeta::DispatchMeta(&number, numberProc, true);
    TUT_ASSERT(number.IsEmpty());
    TUT_ASSERT(number.EqualsTo(ObMetaExampleData::PhoneNumber()));
}

// ---------------------------------------------------------------------------------------

Utils::ByteArray Serialized(ObMeta::ObjectBase& obj) {
    // The parts form a chain: DispatchMeta walks the fields and calls the processor, which writes
    // through the serializer to the packer, and the packer fills this array. The array is declared
    // first because the others work on it.
    Utils::ByteArray out;
    ObMeta::MsgPackSerializer packer(out);
    ObMeta::ObSerializer<ObMeta::MsgPackSerializer> ser(packer);
    ObMeta::ObMetaSerializationProcessor<ObMeta::ObSerializer<ObMeta::MsgPackSerializer>> proc(ser);
    ObMeta::DispatchMeta(&obj, proc, true);
    return out;
}

// Reading must fail with an ESS::Exception; anything else reaches the runner.
template <class T>
void ExpectRefused(const Utils::ByteArray& bytes) {
    // The flag is tested after the try block, so a failed assertion cannot be taken for the
    // expected refusal. The target is local to the block, so whatever was read into it before the
    // failure is dropped.
    bool exceptionHandled = false;
    try {
        T target;
        ObMeta::ObMetaMsgpackSerializer::Deserialize(target, bytes);
    } catch (const ESS::Exception&) {
        exceptionHandled = true;
    }
    TUT_ASSERT(exceptionHandled);
}

// Two round trips, with and without an image, are followed by three inputs that must be refused:
// no bytes, arbitrary bytes and a well-formed message with one field of the wrong kind.
void TestSerializationProcessor() {
    Contact contact = ObMetaExampleData::MakeSampleContact();
    const Utils::ByteArray b1 = Serialized(contact);
    {
        Contact deserializedContact;
        ObMeta::ObMetaMsgpackSerializer::Deserialize(deserializedContact, b1);
        // operator== forwards to EqualsTo(), so this line and the next test both spellings of one
        // comparison.
        TUT_ASSERT(deserializedContact == contact);
        TUT_ASSERT(deserializedContact.EqualsTo(contact));
    }

    Contact contactNoImage = ObMetaExampleData::MakeSampleContactNoImage();
    const Utils::ByteArray b2 = Serialized(contactNoImage);
    {
        Contact deserializedContact;
        ObMeta::ObMetaMsgpackSerializer::Deserialize(deserializedContact, b2);
        // SameImage treats null and empty alike, so this holds whether the image comes back with a
        // buffer or without.
        TUT_ASSERT(deserializedContact == contactNoImage);
        TUT_ASSERT(deserializedContact.EqualsTo( contactNoImage ));
    }

    ExpectRefused<Contact>(Utils::ByteArray(std::size_t{0}));

    // As long as a valid message, so the refusal must come from the content and not from the
    // length. The bytes count up from 0 and start again at 0 after 255.
    Utils::ByteArray garbage(b1.Size());
    for (std::size_t i = 0; i < b1.Size(); ++i) {
        const auto byte = static_cast<unsigned char>(i & 0xFF);
        garbage.Append(&byte, 1, false);
    }
    ExpectRefused<Contact>(garbage);

    // The duplicated type goes out as a 32-bit integer field where a phone number expects
    // an enumeration field.
    ObMetaExampleData::ABitDifferentPhoneNumber different;
    // All three values would suit a PhoneNumber too, which leaves the kind of the second field as
    // the reason for the refusal.
    different.m_number = "123 4345 546456";
    static_cast<void>(different.m_type.FromInt(ObMeta::EnumValue(0), true));  // raise set: found or thrown
    different.m_duplicatedType = 42;
    ExpectRefused<PhoneNumber>(Serialized(different));
}

// ---------------------------------------------------------------------------------------

void TestEqualsTo() {
    // The two contacts are built separately and so have separate image buffers; they are equal by
    // content, not by shared storage.
    const Contact contact1 = ObMetaExampleData::MakeSampleContact();
    Contact contact2 = ObMetaExampleData::MakeSampleContact();
    ESS_ASSERT(contact1 == contact2);
    ESS_ASSERT(contact1.EqualsTo(contact2));

    contact2.m_description += L"modified";
    ESS_ASSERT(contact1 != contact2);
    ESS_ASSERT(!contact1.EqualsTo(contact2));

    contact2.m_addr.m_city += "modified";
    ESS_ASSERT(contact1 != contact2);
    ESS_ASSERT(!contact1.EqualsTo(contact2));

    // front() on an empty vector is undefined, so this is checked before the first number is
    // changed.
    TUT_ASSERT(!contact2.m_numbers.empty());
    contact2.m_numbers.front().m_number += "modified";
    ESS_ASSERT(contact1 != contact2);
    ESS_ASSERT(!contact1.EqualsTo(contact2));
}

// ---------------------------------------------------------------------------------------

template <class T>
struct ConvDisp {
    // The function that TypedCall invokes with the value pointer already cast to the type chosen
    // by the field kind. It checks the extra argument, then leaves the value to Handle, which does
    // nothing unless specialised.
    static void Do(T* pVal, const std::string& s) {
        ESS_ASSERT(pVal != nullptr);
        ESS_ASSERT(s == "666");
        Handle(pVal);
    }
    static void Handle(T*) {}
};

// Specialises one member, so Do() stays shared by all types. It must be declared before
// TestTypedCall, whose table would otherwise instantiate the general version first.
template <>
void ConvDisp<int>::Handle(int* pVal) {
    ESS_ASSERT(*pVal == 666);
}

// The kind is given at run time: tInt32 has to lead to ConvDisp<int>, where both the text "666"
// and the number 666 are checked.
void TestTypedCall() {
    const ObMeta::TypedCall<ConvDisp, const std::string> table;
    int value = 666;
    const std::string text = "666";
    table.Dispatch(ObMeta::FieldType::tInt32, &value, text);
}

// Has no reflection of its own and no initialisers; Obj describes its members through inheritance.
struct SomeStruct {
    std::int32_t m_x;
    std::int64_t m_y;
    std::uint16_t m_z;
    std::string m_str;
};

// Reflects the numbers of its plain part; m_str stays unreflected.
struct Obj : ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache>, SomeStruct {
    // The list made here is what FieldSet can find by name.
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_x);
        OBMETA_ADD_FIELD(info, m_y);
        OBMETA_ADD_FIELD(info, m_z);
        return info;
    }
};

void TestFieldSet() {
    // The empty braces zero the numbers first, so the 15 checked below can only come from
    // FieldSet.
    Obj obj{};
    // The value is given as text and converted to the type of the field: "15" becomes the integer
    // 15.
    bool res = ObMeta::FieldSet(obj, "m_x", "15");
    TUT_ASSERT(res);
    TUT_ASSERT(obj.m_x == 15);

    // An unknown name is reported by the result, not by an exception.
    res = ObMeta::FieldSet(obj, "m_foo", "15");
    TUT_ASSERT(!res);

    // m_str is a real member and could hold the text, but CreateInfo() doesn't list it, so it is
    // treated like an unknown name.
    res = ObMeta::FieldSet(obj, "m_str", "15");
    TUT_ASSERT(!res);
}

// Two checks under one registered name; a failure in the first keeps the second from running.
void TestConv() {
    TestTypedCall();
    TestFieldSet();
}

// ---------------------------------------------------------------------------------------

void Add(const char* name, TestFw2::Test::Fn fn) { TestFw2::Test::Register({nullptr, "/ObMeta/", name, fn, c_groupOrder}); }

// A new check has to be added here to be run; the name given is the last part of its path under
// "/ObMeta/".
void RegisterObMetaTests() {
    Add("TestToStringProcessor", TestToStringProcessor);
    Add("TestClearProcessor", TestClearProcessor);
    Add("TestSerializationProcessor", TestSerializationProcessor);
    Add("TestEqualsTo", TestEqualsTo);
    Add("TestConv", TestConv);
}

// Hands the function to DelayInit instead of calling it from a static constructor here.
const Utils::DelayInit::Functor g_registration(RegisterObMetaTests, "ObMetaTest registration", 0);

}  // namespace

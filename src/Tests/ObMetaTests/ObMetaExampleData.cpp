/*
 * Describes, clears and compares the reflected example records and builds the sample contact. Each
 * constructor runs ObjectClear over the object, and the clear, print and serialise processors
 * learn the fields from CreateInfo(). EqualsTo() and IsEmpty() name the fields by hand instead, so
 * a new field has to be added to all three methods. The field order in CreateInfo() and the sample
 * values also appear in the text that the to-string check expects, and must change together with
 * it.
 */
#include "Tests/ObMetaTests/ObMetaExampleData.h"

#include <cstring>

#include "ObMeta/ObMetaObjectClearProcessor.h"

namespace ObMetaExampleData {

namespace {

// Null and empty images are alike; otherwise size and bytes decide.
bool SameImage(const Utils::ByteArray& a, const Utils::ByteArray& b) {
    // Sizes are compared first so that memcmp never reads beyond the shorter image.
    if (a.Size() != b.Size()) return false;
    // The size test also keeps memcmp away from the null pointer that an image without a buffer
    // may give, which is not allowed even for a length of 0.
    return a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------

DbItem::DbItem() { ObMeta::ObjectClear(this); }

// Contact calls this for its base part, so these two fields belong to its description as well.
std::shared_ptr<ObMeta::Info> DbItem::CreateInfo() {
    auto info = std::make_shared<ObMeta::Info>(this);
    OBMETA_ADD_FIELD(info, m_dbName);
    OBMETA_ADD_FIELD(info, m_ids);
    return info;
}

// The ids are compared in order: {1, 2} and {2, 1} differ.
bool DbItem::EqualsTo(const DbItem& other) const { return m_dbName == other.m_dbName && m_ids == other.m_ids; }

bool DbItem::IsEmpty() const { return m_dbName.empty() && m_ids.empty(); }

// ---------------------------------------------------------------------------------------

Address::Address() { ObMeta::ObjectClear(this); }

std::shared_ptr<ObMeta::Info> Address::CreateInfo() {
    auto info = std::make_shared<ObMeta::Info>(this);
    OBMETA_ADD_FIELD(info, m_country);
    OBMETA_ADD_FIELD(info, m_state);
    OBMETA_ADD_FIELD(info, m_city);
    OBMETA_ADD_FIELD(info, m_street);
    OBMETA_ADD_FIELD(info, m_buildingNo);
    return info;
}

bool Address::EqualsTo(const Address& other) const {
    return m_country == other.m_country && m_state == other.m_state && m_city == other.m_city &&
           m_street == other.m_street && m_buildingNo == other.m_buildingNo;
}

// Matches what a clear leaves behind, so a building number of 0 counts as no number.
bool Address::IsEmpty() const {
    return m_country.empty() && m_state.empty() && m_city.empty() && m_street.empty() && m_buildingNo == 0;
}

// ---------------------------------------------------------------------------------------

PhoneNumber::PhoneNumber() { ObMeta::ObjectClear(this); }

// Holds both kinds of enumeration: m_type is a smart enum that prints by name, m_duplicatedType a
// plain one that prints as its integer.
std::shared_ptr<ObMeta::Info> PhoneNumber::CreateInfo() {
    auto info = std::make_shared<ObMeta::Info>(this);
    OBMETA_ADD_FIELD(info, m_type);
    OBMETA_ADD_FIELD(info, m_duplicatedType);
    OBMETA_ADD_FIELD(info, m_number);
    return info;
}

// The smart enum is compared through its integer value.
bool PhoneNumber::EqualsTo(const PhoneNumber& other) const {
    return m_type.CastToInt() == other.m_type.CastToInt() && m_duplicatedType == other.m_duplicatedType &&
           m_number == other.m_number;
}

bool PhoneNumber::IsEmpty() const { return m_number.empty() && m_type.CastToInt() == 0 && m_duplicatedType == 0; }

// ---------------------------------------------------------------------------------------

// The image starts as an empty array whose buffer exists; the clear keeps it so.
Contact::Contact() : m_img(std::size_t{0}) { ObMeta::ObjectClear(this); }

std::shared_ptr<ObMeta::Info> Contact::CreateInfo() {
    auto info = std::make_shared<ObMeta::Info>(this);
    // The qualified call is essential: CreateInfo() is virtual, and an unqualified call would come
    // back to this method without end. The base description stays separate from the fields below,
    // which is why the printed contact opens with a nested block.
    info->m_base = DbItem::CreateInfo();
    OBMETA_ADD_FIELD(info, m_name);
    OBMETA_ADD_FIELD(info, m_addr);
    OBMETA_ADD_FIELD(info, m_numbers);
    OBMETA_ADD_FIELD(info, m_img);
    OBMETA_ADD_FIELD(info, m_description);
    OBMETA_ADD_FIELD(info, m_doubleData);
    OBMETA_ADD_FIELD(info, m_uint16Field);
    OBMETA_ADD_FIELD(info, m_floatField);
    OBMETA_ADD_FIELD(info, m_boolValue);
    return info;
}

// Floating-point fields are compared exactly, so a serialisation round trip has to keep every bit,
// and a NaN would make a contact unequal to itself. The phone numbers are compared in order
// through their own operator==.
bool Contact::EqualsTo(const Contact& other) const {
    return DbItem::EqualsTo(other) && m_name == other.m_name && m_addr.EqualsTo(other.m_addr) &&
           m_numbers == other.m_numbers && SameImage(m_img, other.m_img) && m_description == other.m_description &&
           m_doubleData == other.m_doubleData && m_uint16Field == other.m_uint16Field &&
           m_floatField == other.m_floatField && m_boolValue == other.m_boolValue;
}

// A null image and an empty one both count as empty, as in SameImage.
bool Contact::IsEmpty() const {
    return DbItem::IsEmpty() && m_addr.IsEmpty() && m_numbers.empty() && m_name.empty() && m_img.Size() == 0 &&
           m_description.empty() && m_doubleData == 0 && m_uint16Field == 0 && m_floatField == 0 && !m_boolValue;
}

// ---------------------------------------------------------------------------------------

ABitDifferentPhoneNumber::ABitDifferentPhoneNumber() { ObMeta::ObjectClear(this); }

// Same names in the same order as PhoneNumber, so that the kind of m_duplicatedType is the one
// thing a reader can object to.
std::shared_ptr<ObMeta::Info> ABitDifferentPhoneNumber::CreateInfo() {
    auto info = std::make_shared<ObMeta::Info>(this);
    OBMETA_ADD_FIELD(info, m_type);
    OBMETA_ADD_FIELD(info, m_duplicatedType);
    OBMETA_ADD_FIELD(info, m_number);
    return info;
}

// ---------------------------------------------------------------------------------------

namespace {

PhoneNumber MakeNumber(PhoneNumber::Type::Value type, std::int32_t duplicated, const char* number) {
    PhoneNumber n;
    n.m_type = type;
    // The enumeration has a fixed 32-bit underlying type, so any such integer is a valid value
    // although none has a name; 700 stays 700.
    n.m_duplicatedType = static_cast<PhoneNumber::DuplicatedType>(duplicated);
    n.m_number = number;
    return n;
}

}  // namespace

// Sets every field but the image, which keeps the empty state given by the constructor. The three
// numbers use each phone type once.
Contact MakeSampleContactNoImage() {
    Contact c;
    c.m_dbName = "Contacts";
    c.m_ids = {1, 2, 3};
    c.m_name = "Developer";
    c.m_addr.m_country = "Canada";
    c.m_addr.m_state = "Quebec";
    c.m_addr.m_city = "Quebec";
    c.m_addr.m_street = "Rue Saint Jean";
    c.m_addr.m_buildingNo = 21;
    c.m_numbers = {MakeNumber(PhoneNumber::Type::tMobile, 42, "123 4345 546456"),
                   MakeNumber(PhoneNumber::Type::tHome, 700, "5345345346"),
                   MakeNumber(PhoneNumber::Type::tOffice, 1000, "+45645654647979")};
    c.m_description = L"WString value";
    c.m_doubleData = 1.56;
    c.m_uint16Field = 42;
    c.m_floatField = 42.42f;
    c.m_boolValue = false;
    return c;
}

Contact MakeSampleContact() {
    Contact c = MakeSampleContactNoImage();
    // The array starts with room for 60 bytes and a size of 0; the loop below appends until size
    // meets capacity, giving the bytes 0 to 59. The image length therefore follows the capacity
    // that the constructor provides.
    c.m_img = Utils::ByteArray(std::size_t{60});
    for (unsigned char b = 0; c.m_img.Size() < c.m_img.Capacity(); ++b) c.m_img.Append(&b, 1, false);
    return c;
}

}  // namespace ObMetaExampleData

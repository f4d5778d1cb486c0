#pragma once

// Reflected example records shaped like an address-book entry. Between them they use every
// kind of reflected field; the reflection self-checks print, clear, compare and serialise
// them, and the media-bridge stream checks carry the sample contact as a packet body, so
// the field lists, their order and the sample values are shared with those checks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"
#include "Utils/ByteArray.h"

namespace ObMetaExampleData {

using RecordBase = ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache>;

struct DbItem : RecordBase {
    std::string m_dbName;
    std::vector<std::int64_t> m_ids;

    DbItem();
    std::shared_ptr<ObMeta::Info> CreateInfo() override;
    bool EqualsTo(const DbItem& other) const;
    bool IsEmpty() const;
};

struct Address : RecordBase {
    std::string m_country;
    std::string m_state;
    std::string m_city;
    std::string m_street;
    std::int32_t m_buildingNo = 0;

    Address();
    std::shared_ptr<ObMeta::Info> CreateInfo() override;
    bool EqualsTo(const Address& other) const;
    bool IsEmpty() const;
};

struct PhoneNumber : RecordBase {
    OBMETA_SMART_ENUM(Type, tMobile, tHome, tOffice);
    // No named values: only its integers travel and print.
    enum DuplicatedType : std::int32_t {};

    Type m_type;
    DuplicatedType m_duplicatedType{};
    std::string m_number;

    PhoneNumber();
    std::shared_ptr<ObMeta::Info> CreateInfo() override;
    bool EqualsTo(const PhoneNumber& other) const;
    bool IsEmpty() const;
    bool operator==(const PhoneNumber& other) const { return EqualsTo(other); }
    bool operator!=(const PhoneNumber& other) const { return !EqualsTo(other); }
};

struct Contact : DbItem {
    std::string m_name;
    Address m_addr;
    std::vector<PhoneNumber> m_numbers;
    Utils::ByteArray m_img;
    std::wstring m_description;
    double m_doubleData = 0;
    std::uint16_t m_uint16Field = 0;
    float m_floatField = 0;
    bool m_boolValue = false;

    Contact();
    std::shared_ptr<ObMeta::Info> CreateInfo() override;
    bool EqualsTo(const Contact& other) const;
    bool IsEmpty() const;
    bool operator==(const Contact& other) const { return EqualsTo(other); }
    bool operator!=(const Contact& other) const { return !EqualsTo(other); }
};

// PhoneNumber's field names with one kind changed: m_duplicatedType is a 32-bit integer
// here, so a PhoneNumber must refuse what this one writes.
struct ABitDifferentPhoneNumber : RecordBase {
    OBMETA_SMART_ENUM(Type, tMobile, tHome, tOffice);

    Type m_type;
    std::int32_t m_duplicatedType = 0;
    std::string m_number;

    ABitDifferentPhoneNumber();
    std::shared_ptr<ObMeta::Info> CreateInfo() override;
};

// The sample contact with an empty (not null) image.
Contact MakeSampleContactNoImage();
// The same with the 60-byte image 0, 1, ..., 59.
Contact MakeSampleContact();

}  // namespace ObMetaExampleData

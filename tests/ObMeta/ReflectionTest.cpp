/*
 * Checks the descriptions that reflected records give of themselves. A record's CreateInfo lists
 * its fields, MetaInfo asks for that list on first use, and DefaultMetaCache then serves it by the
 * class's typeid name. Several tests compare the recorded names, kinds, base chain and offsets
 * with real objects, while others pass bad input and compare the text of the assertion that
 * AssertionCatcher caught. The cache outlives a single test, so a test about first use needs a
 * record class that nothing else has described before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObMetaObjectClearProcessor.h"
#include "ObMeta/ObjectBase.h"
#include "ObMeta/TypedCall.h"
#include "Platform/TypeName.h"
#include "Support/AssertionCatcher.h"
#include "ReflectionRecords.h"

namespace {

using namespace ObMetaTesting;
using ObMeta::FieldType;

// Counts how often its description is built.
struct Counted : Cached {
    // Shared by all Counted objects and not reset between tests. A direct call to CreateInfo, past
    // the cache, would raise it as well and upset the expected count of 1.
    static inline int s_created = 0;
    std::int32_t m_v = 0;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        ++s_created;
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_v);
        return info;
    }
};

// Returns only the record's own fields, in the order CreateInfo added them. Inherited fields are
// reached through m_base and have to be asked for separately.
std::vector<std::string> Names(const ObMeta::Info& info) {
    std::vector<std::string> names;
    for (const auto& f : info.m_fields) names.push_back(f.m_name);
    return names;
}

TEST(ObMetaReflection, DescribesOnceThenServesTheCache) {
    Counted a;
    Counted b;
    const auto first = a.MetaInfo();
    const auto second = b.MetaInfo();
    EXPECT_EQ(Counted::s_created, 1);
    // Compares the two shared pointers, not the contents: b is a different object, yet it must
    // receive the very description built for a.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->m_typeName, Platform::FormatTypeidName(typeid(Counted).name()));
    // The cache key is the raw typeid name, while m_typeName holds the formatted one. Looking up
    // the formatted text would be a different key wherever the two differ.
    EXPECT_EQ(ObMeta::DefaultMetaCache::Get(typeid(Counted).name()), first);
}

TEST(ObMetaReflection, RecordsEveryKindInOrderWithItsBaseChain) {
    Everything e;
    const auto info = e.MetaInfo();
    EXPECT_EQ(info->m_typeName, "ObMetaTesting::Everything");
    EXPECT_EQ(Names(*info), (std::vector<std::string>{"m_bool", "m_u8", "m_i16", "m_i32", "m_i64", "m_u16", "m_u32",
                                                       "m_u64", "m_f", "m_d", "m_str", "m_wstr", "m_bytes", "m_plain",
                                                       "m_sparse", "m_ints", "m_inner", "m_inners", "m_plains"}));
    // The field's position doubles as its expected kind, so Everything must add its fields in the
    // order of FieldType::Type. Of the 19 fields the first 16 (0 to 15, m_bool to m_ints) are
    // compared this way. The last three are left to the checks below, because m_inners and
    // m_plains are vectors again and would break the one-to-one match.
    for (std::size_t i = 0; i < info->m_fields.size() - 3; ++i)
        EXPECT_EQ(info->m_fields[i].m_type.m_type, static_cast<FieldType::Type>(i)) << info->m_fields[i].m_name;

    // The numbers 13 to 18 are positions in the list of names above, so a field inserted into
    // Everything before them shifts them all.
    const auto& plain = info->m_fields[13].m_type;
    EXPECT_EQ(plain.m_enumTypeName, typeid(Plain).name());
    const auto& sparse = info->m_fields[14].m_type;
    ASSERT_TRUE(sparse.m_enumInfo);
    // An address comparison: the description refers to the enumeration's own static table and not
    // to a copy of it.
    EXPECT_EQ(sparse.m_enumInfo->m_rawInfo, &Sparse::StaticInfo());
    EXPECT_EQ(info->m_fields[15].m_type.m_itemType->m_type, FieldType::tInt32);
    EXPECT_EQ(info->m_fields[16].m_type.m_type, FieldType::tComplexType);
    EXPECT_EQ(info->m_fields[16].m_type.m_complexType->m_typeName, "ObMetaTesting::Inner");
    EXPECT_EQ(info->m_fields[17].m_type.m_itemType->m_type, FieldType::tComplexType);
    EXPECT_EQ(info->m_fields[18].m_type.m_itemType->m_type, FieldType::tEnum);

    // The chain runs Everything, Base, GrandBase and ends in a null m_base. Each link holds just
    // the fields its own class declares.
    ASSERT_TRUE(info->m_base);
    EXPECT_EQ(Names(*info->m_base), (std::vector<std::string>{"m_b"}));
    ASSERT_TRUE(info->m_base->m_base);
    EXPECT_EQ(Names(*info->m_base->m_base), (std::vector<std::string>{"m_g"}));
    EXPECT_FALSE(info->m_base->m_base->m_base);
    // The base classes were described for this record, not cached as classes of their own;
    // the nested record's class was.
    EXPECT_FALSE(ObMeta::DefaultMetaCache::Get(typeid(Base).name()));
    EXPECT_TRUE(ObMeta::DefaultMetaCache::Get(typeid(Inner).name()));
}

// The description is taken from one object and applied to another, which works only if offsets are
// relative to the ObjectBase subobject and not tied to an address.
TEST(ObMetaReflection, OffsetsCountFromTheReflectionBaseAndHoldForEveryObject) {
    SecondBase first;
    const auto info = first.MetaInfo();
    SecondBase other;
    other.m_x = 41;
    other.m_y = 42;
    // The implicit conversion moves the pointer to the ObjectBase subobject. Casting &other
    // straight to char* would give the start of the object, and the recorded offsets would then
    // miss both fields.
    ObMeta::ObjectBase* base = &other;
    char* raw = reinterpret_cast<char*>(base);
    EXPECT_EQ(*reinterpret_cast<std::int32_t*>(raw + info->m_fields[0].m_offset), 41);
    EXPECT_EQ(*reinterpret_cast<std::int32_t*>(raw + info->m_fields[1].m_offset), 42);
    EXPECT_LT(info->m_fields[0].m_offset, 0);  // the plain part lies before the reflection base

    // The walk finds the same places: the clear empties both fields and nothing else.
    ObMeta::ObjectClear(&other);
    EXPECT_EQ(other.m_x, 0);
    EXPECT_EQ(other.m_y, 0);
    // The pads start with non-zero values and are not described by CreateInfo, so a clear that
    // strayed outside the two described fields would show here.
    EXPECT_EQ(other.m_pad0, 0x2222);
    EXPECT_EQ(other.m_pad1, 0x1111);
}

TEST(ObMetaReflection, ConcurrentFirstUsesAgreeOnTheDescription) {
    // Local to this test, so no earlier test can have put its description into the cache and the
    // threads really compete for the first use.
    struct Raced : Cached {
        std::int32_t m_v = 0;
        std::shared_ptr<ObMeta::Info> CreateInfo() override {
            auto info = std::make_shared<ObMeta::Info>(this);
            OBMETA_ADD_FIELD(info, m_v);
            return info;
        }
    };
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates under them. The slots are read only after every join.
    std::vector<std::shared_ptr<const ObMeta::Info>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = Raced().MetaInfo(); });
    for (auto& t : threads) t.join();
    const auto stored = Raced().MetaInfo();
    for (const auto& s : seen) {
        // Contents are compared instead of pointers, so the test also accepts threads that each
        // built a description of their own during the race.
        EXPECT_EQ(s->m_typeKey, stored->m_typeKey);
        EXPECT_EQ(Names(*s), Names(*stored));
        EXPECT_EQ(s->m_fields[0].m_offset, stored->m_fields[0].m_offset);
    }
}

TEST(ObMetaReflection, VectorAccessorResizesAndRefusesBadAccess) {
    std::vector<std::int32_t> ints{1, 2};
    ObMeta::ArrayT<std::int32_t> arr(&ints);
    arr.Resize(4);
    // Growing keeps the existing elements and fills the new ones with zero. The accessor works on
    // the caller's vector itself, so the addresses from At hold only until the next reallocation.
    EXPECT_EQ(ints, (std::vector<std::int32_t>{1, 2, 0, 0}));
    EXPECT_EQ(arr.At(1), &ints[1]);

    std::vector<Inner> records(1);
    ObMeta::ArrayT<Inner> recs(&records);
    recs.Resize(3);
    EXPECT_EQ(recs.AtObj(2), static_cast<ObMeta::ObjectBase*>(&records[2]));
    recs.Resize(0);
    EXPECT_TRUE(records.empty());

    Testing::AssertionCatcher catcher;
    // The vector has four elements by now, so 4 is the first index out of range.
    EXPECT_EQ(catcher.Catch([&] { arr.At(4); }), L"index < m_vec.size()");
    // Index 0 exists; the call is refused because the elements are plain integers and not
    // reflected records.
    EXPECT_EQ(catcher.Catch([&] { arr.AtObj(0); }), L"c_isObj");
    EXPECT_EQ(catcher.Catch([&] { ObMeta::ArrayT<std::int32_t> none(nullptr); }), L"p != 0");
}

TEST(ObMetaReflection, FieldTypeConstructorsCheckTheirKind) {
    // Deliberately empty, like noInfo below. They let a row pass the check of the kind and fail on
    // the missing part.
    const FieldType::ArrayFactory noFactory;
    const FieldType item(FieldType::tInt32);
    const std::shared_ptr<const ObMeta::Info> noInfo;
    struct Case {
        std::function<void()> make;
        std::wstring text;
    };
    // Each row breaks one rule of one constructor, and the expected text is the condition that
    // fails first. For example tInt32 with an item type fails on the kind, while tVector with the
    // same arguments gets past that and fails on the empty factory.
    const std::vector<Case> cases = {
        {[] { FieldType t(FieldType::tEnum); }, L"t != tEnum"},
        {[] { FieldType t(FieldType::tSmartEnum); }, L"TypeIsSimple(t)"},
        {[] { FieldType t(FieldType::tVector); }, L"TypeIsSimple(t)"},
        {[] { FieldType t(FieldType::tByteArray, std::string("E")); }, L"m_type == tEnum"},
        {[] { FieldType t(FieldType::tEnum, std::shared_ptr<const ObMeta::EnumMetaInfo>()); }, L"m_type == tSmartEnum"},
        {[&] { FieldType t(FieldType::tInt32, FieldType::ObjExtract(), noInfo); }, L"t == tComplexType"},
        {[&] { FieldType t(FieldType::tComplexType, FieldType::ObjExtract(), noInfo); }, L"m_complexType && m_objExtract"},
        {[&] { FieldType t(FieldType::tInt32, item, noFactory); }, L"t == tVector"},
        {[&] { FieldType t(FieldType::tVector, item, noFactory); }, L"fn"},
    };
    Testing::AssertionCatcher catcher;
    for (const auto& c : cases) EXPECT_EQ(catcher.Catch(c.make), c.text);
}

TEST(ObMetaReflection, ARecordWithoutDescriptionIsFatal) {
    struct Broken : Cached {
        std::shared_ptr<ObMeta::Info> CreateInfo() override { return nullptr; }
    };
    Testing::AssertionCatcher catcher;
    // A null description is caught when it is first asked for, and the line below shows that the
    // cache refuses to store one too.
    EXPECT_EQ(catcher.Catch([] { Broken().MetaInfo(); }), L"p != 0");
    EXPECT_EQ(catcher.Catch([] { ObMeta::DefaultMetaCache::Put(nullptr); }), L"info");
}

}  // namespace

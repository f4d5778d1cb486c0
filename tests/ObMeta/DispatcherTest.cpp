/*
 * Checks the walk over a record's metadata and two things built around it, the typed call table
 * and the clear processor. DispatchMeta goes through bases, fields, nested records and vectors and
 * calls the processor at each step; the recorder turns these calls into short texts, so that a
 * whole walk can be compared as one list. The table turns a field kind known only at run time into
 * a call with the matching static type. The clear tests look at the values left in the record
 * instead of the calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaObjectClearProcessor.h"
#include "ObMeta/TypedCall.h"
#include "ReflectionRecords.h"
#include "Support/AssertionCatcher.h"

namespace {

using namespace ObMetaTesting;
using ObMeta::DispatchedField;
using ObMeta::DispatchedVector;
using ObMeta::Info;
using ObMeta::ObjectBase;

// Writes one line per callback: what was called, with the field's name and the kind of
// the pointer it got.
struct Recorder {
    std::vector<std::string> m_trace;
    // Returned from FieldComplex; false makes the walk skip the nested record's fields and also
    // its end callback.
    bool m_enterNested = true;
    std::uint64_t m_growTo = 0;  // VectorBegin grows every vector to this size when above 0

    void RootBegin(ObjectBase*, std::shared_ptr<const Info> info) { m_trace.push_back("root " + info->m_typeName); }
    void RootEnd(ObjectBase*, std::shared_ptr<const Info>) { m_trace.push_back("/root"); }
    void ParentBegin(ObjectBase*, std::shared_ptr<const Info> info) { m_trace.push_back("parent " + info->m_typeName); }
    void ParentEnd(ObjectBase*, std::shared_ptr<const Info>) { m_trace.push_back("/parent"); }
    template <class T>
    void FieldSimple(const DispatchedField& f, T*) {
        // The number comes from the static type of the pointer, so it shows which typed overload
        // the walk chose, for example "m_g:3" for a 32-bit integer.
        m_trace.push_back(f.m_field.m_name + ":" + std::to_string(ObMeta::FieldTypeOf<T>()));
    }
    bool FieldComplex(const DispatchedField& f, ObjectBase*) {
        m_trace.push_back(f.m_field.m_name + "{");
        return m_enterNested;
    }
    void FieldComplexEnd(const DispatchedField&, ObjectBase*) { m_trace.push_back("}"); }
    void VectorBegin(const DispatchedVector& v) {
        // Resizes before the size is recorded, so the trace line shows the new size.
        if (m_growTo != 0) v.m_vector->Resize(m_growTo);
        m_trace.push_back(v.m_field.m_name + "[" + std::to_string(v.m_vector->Size()));
    }
    template <class T>
    void VectorItemSimple(const DispatchedVector&, std::uint64_t i, T*) {
        m_trace.push_back(std::to_string(i) + ":" + std::to_string(ObMeta::FieldTypeOf<T>()));
    }
    void VectorItemComplexBegin(const DispatchedVector&, std::uint64_t i) { m_trace.push_back(std::to_string(i) + "{"); }
    void VectorItemComplexEnd(const DispatchedVector&, std::uint64_t) { m_trace.push_back("}"); }
    void VectorEnd(const DispatchedVector&) { m_trace.push_back("]"); }
};

using Trace = std::vector<std::string>;

TEST(ObMetaDispatcher, WalksBasesInnermostFirstThenOwnFieldsInOrder) {
    Everything e;
    e.m_ints = {7, 8};
    e.m_inners.resize(1);
    Recorder rec;
    ObMeta::DispatchMeta(&e, rec, true);
    // Base is opened before GrandBase, but its own field m_b comes only after GrandBase is closed,
    // so fields appear from the innermost base outwards. In a vector the number before the colon
    // is the index: "0:3" is item 0 of kind 3. An empty vector still gets its begin and end.
    const Trace expected = {
        "root ObMetaTesting::Everything", "parent ObMetaTesting::Base", "parent ObMetaTesting::GrandBase", "m_g:3",
        "/parent", "m_b:0", "/parent", "m_bool:0", "m_u8:1", "m_i16:2", "m_i32:3", "m_i64:4", "m_u16:5", "m_u32:6",
        "m_u64:7", "m_f:8", "m_d:9", "m_str:10", "m_wstr:11", "m_bytes:12", "m_plain:13", "m_sparse:14", "m_ints[2",
        "0:3", "1:3", "]", "m_inner{", "m_a:3", "m_s:10", "}", "m_inners[1", "0{", "m_a:3", "m_s:10", "}", "]",
        "m_plains[0", "]", "/root"};
    EXPECT_EQ(rec.m_trace, expected);
}

TEST(ObMetaDispatcher, WithoutTheBaseFlagTheBasesAreSkipped) {
    Base b;
    Recorder rec;
    ObMeta::DispatchMeta(&b, rec, false);
    // GrandBase's m_g is missing as well: the flag leaves out the whole chain of bases, not just
    // the nearest one.
    EXPECT_EQ(rec.m_trace, (Trace{"root ObMetaTesting::Base", "m_b:0", "/root"}));
}

TEST(ObMetaDispatcher, AFieldlessRecordGivesOnlyTheRootPair) {
    Empty e;
    Recorder rec;
    ObMeta::DispatchMeta(&e, rec, true);
    EXPECT_EQ(rec.m_trace, (Trace{"root ObMetaTesting::Empty", "/root"}));
}

TEST(ObMetaDispatcher, ANestedRecordRefusedByTheProcessorIsNotWalked) {
    struct Holder : Cached {
        Inner m_inner;
        std::int32_t m_after = 0;
        std::shared_ptr<Info> CreateInfo() override {
            // The walk follows the order in which the fields are added here, and a field that is
            // not added is invisible to it.
            auto info = std::make_shared<Info>(this);
            OBMETA_ADD_FIELD(info, m_inner);
            OBMETA_ADD_FIELD(info, m_after);
            return info;
        }
    } h;
    Recorder rec;
    rec.m_enterNested = false;
    ObMeta::DispatchMeta(&h, rec, true);
    // The first entry names a local struct and is left out of the comparison. No "}" follows
    // "m_inner{", so a refused record gets no end callback, and the walk goes on with the next
    // field.
    EXPECT_EQ(Trace(rec.m_trace.begin() + 1, rec.m_trace.end()), (Trace{"m_inner{", "m_after:3", "/root"}));
}

TEST(ObMetaDispatcher, TheWalkVisitsTheSizeLeftByVectorBegin) {
    struct Holder : Cached {
        std::vector<std::int64_t> m_v;
        std::shared_ptr<Info> CreateInfo() override {
            auto info = std::make_shared<Info>(this);
            OBMETA_ADD_FIELD(info, m_v);
            return info;
        }
    } h;
    Recorder rec;
    rec.m_growTo = 2;
    ObMeta::DispatchMeta(&h, rec, true);
    // The vector starts empty and is grown to 2 in the callback. Items 0 and 1 are then visited,
    // so the walk must read the size after VectorBegin and not before it.
    EXPECT_EQ(rec.m_trace[1], "m_v[2");
    EXPECT_EQ(rec.m_trace[2], "0:4");
    EXPECT_EQ(rec.m_trace[3], "1:4");
    EXPECT_EQ(h.m_v.size(), 2u);
}

template <class T>
struct NameOf {
    // The table calls this static function with the type that belongs to the kind. The pointer is
    // never followed, so the test can pass null.
    static void Do(T*, std::string& out) { out = std::to_string(ObMeta::FieldTypeOf<T>()); }
};

TEST(ObMetaTypedCall, EveryKindBelowVectorsHasItsTypedEntry) {
    const ObMeta::TypedCall<NameOf, std::string> table;
    // The kinds run from 0 to 14 without gaps. Each entry must report its own number, so an entry
    // placed out of order in the table would be noticed.
    for (int kind = 0; kind <= ObMeta::FieldType::tSmartEnum; ++kind) {
        std::string out;
        table.Dispatch(static_cast<ObMeta::FieldType::Type>(kind), nullptr, out);
        EXPECT_EQ(out, std::to_string(kind));
    }
    Testing::AssertionCatcher catcher;
    std::string out;
    // Vectors and nested records have no single static type in the table, so kinds 15 and 16 stop
    // at an assertion, and so does a value below the range.
    EXPECT_EQ(catcher.Catch([&] { table.Dispatch(ObMeta::FieldType::tVector, nullptr, out); }), L"Can't dispatch type 15");
    EXPECT_EQ(catcher.Catch([&] { table.Dispatch(ObMeta::FieldType::tComplexType, nullptr, out); }),
              L"Can't dispatch type 16");
    EXPECT_EQ(catcher.Catch([&] { table.Dispatch(static_cast<ObMeta::FieldType::Type>(-1), nullptr, out); }),
              L"Can't dispatch type -1");
}

// ---------------------------------------------------------------------------------------
// The clear processor

TEST(ObMetaClear, EveryKindGetsItsEmptyValueWithBasesAndNestedRecords) {
    Everything e;
    e.m_g = 5;
    e.m_b = true;
    e.m_bool = true;
    e.m_u8 = 1;
    e.m_i16 = -2;
    e.m_i32 = 3;
    e.m_i64 = -4;
    e.m_u16 = 5;
    e.m_u32 = 6;
    e.m_u64 = 7;
    e.m_f = 1.5f;
    e.m_d = -2.5;
    e.m_str = "abc";
    e.m_wstr = L"xyz";
    e.m_bytes = Utils::ByteArray("\x01\x02", 2, 0);
    e.m_plain = Plain::B;
    // The integer values of this enumeration do not follow the positions of its entries, so
    // clearing has to look up the entry for 0 instead of taking the first one.
    e.m_sparse = Sparse::Second;
    e.m_ints = {1, 2};
    e.m_inner.m_a = 9;
    e.m_inner.m_s = "q";
    e.m_inners.resize(3);
    e.m_plains = {Plain::C};

    ObMeta::ObjectClear(&e);
    EXPECT_EQ(e.m_g, 0);
    EXPECT_FALSE(e.m_b);
    EXPECT_FALSE(e.m_bool);
    EXPECT_EQ(e.m_u8 + e.m_i16 + e.m_i32 + e.m_i64 + e.m_u16 + e.m_u32 + e.m_u64, 0);
    EXPECT_EQ(e.m_f, 0.0f);
    EXPECT_EQ(e.m_d, 0.0);
    EXPECT_TRUE(e.m_str.empty());
    EXPECT_TRUE(e.m_wstr.empty());
    // Cleared bytes are empty but not null; the two states differ, and clearing does not turn one
    // into the other.
    EXPECT_FALSE(e.m_bytes.IsNull());
    EXPECT_EQ(e.m_bytes.Size(), 0u);
    EXPECT_EQ(e.m_plain, Plain::A);
    // The entry with the integer 0 is the third one.
    EXPECT_EQ(e.m_sparse.GetValueIndex(), 2u);
    EXPECT_TRUE(e.m_ints.empty());
    EXPECT_EQ(e.m_inner, Inner());
    EXPECT_TRUE(e.m_inners.empty());
    EXPECT_TRUE(e.m_plains.empty());

    // A second clear changes nothing more; a null array stays null.
    Everything again = e;
    // Replaces the empty array with a null one, so that both starting states are covered.
    again.m_bytes = Utils::ByteArray();
    ObMeta::ObjectClear(&again);
    EXPECT_TRUE(again.m_bytes.IsNull());
    EXPECT_EQ(again.m_sparse.GetValueIndex(), 2u);
}

TEST(ObMetaClear, ASharedByteArrayIsEmptiedOnlyInTheClearedRecord) {
    Everything e;
    const Utils::ByteArray original("\x0a\x0b\x0c", 3, 0);
    // Both arrays now stand for the same three bytes. Clearing must give the record a new empty
    // array and not shorten or overwrite the bytes that original still uses.
    e.m_bytes = original;
    ObMeta::ObjectClear(&e);
    EXPECT_EQ(e.m_bytes.Size(), 0u);
    EXPECT_EQ(original.Size(), 3u);
    EXPECT_EQ(original[2], 0x0c);
}

// Fields are cleared one by one in the order they were added, with no return to the old values on
// failure: m_before is already 0, m_e throws, and m_after keeps its 2.
TEST(ObMetaClear, AnEnumerationWithoutZeroThrowsAndLeavesLaterFieldsAlone) {
    struct Holder : Cached {
        std::int32_t m_before = 1;
        NoZero m_e;
        std::int32_t m_after = 2;
        std::shared_ptr<Info> CreateInfo() override {
            auto info = std::make_shared<Info>(this);
            OBMETA_ADD_FIELD(info, m_before);
            OBMETA_ADD_FIELD(info, m_e);
            OBMETA_ADD_FIELD(info, m_after);
            return info;
        }
    } h;
    try {
        ObMeta::ObjectClear(&h);
        // Reached only if the clear returned normally; without it a missing exception would go
        // unnoticed, because the checks on the message sit in the handler.
        FAIL() << "no exception";
    } catch (const ObMeta::SmartEnum::ConvertionException& e) {
        EXPECT_EQ(e.Text(), L"Enum (class ObMetaTesting::NoZero) value 0 is not valid.");
    }
    EXPECT_EQ(h.m_before, 0);
    EXPECT_EQ(h.m_after, 2);
}

}  // namespace

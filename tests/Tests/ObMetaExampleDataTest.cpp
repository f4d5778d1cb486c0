/*
 * Checks the sample contacts and phone numbers that other tests build on: their defaults, how the
 * two samples differ, what equality means for images and floating-point fields, and that clearing
 * a copy leaves its source alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ObMeta/ObMetaObjectClearProcessor.h"
#include "Tests/ObMetaTests/ObMetaExampleData.h"

namespace {

using ObMetaExampleData::Contact;
using ObMetaExampleData::PhoneNumber;

// What the reflection self-checks take for granted about their data.
TEST(ObMetaExampleData, DefaultsAreEmptyWithAnAllocatedImage) {
    const Contact contact;
    EXPECT_TRUE(contact.IsEmpty());
    EXPECT_FALSE(contact.m_img.IsNull());
    EXPECT_EQ(contact, Contact());

    const PhoneNumber number;
    EXPECT_EQ(number.m_type.ToString(), "tMobile");
    EXPECT_EQ(number.m_duplicatedType, 0);
    EXPECT_TRUE(number.IsEmpty());
}

TEST(ObMetaExampleData, SamplesDifferOnlyInTheImage) {
    const Contact full = ObMetaExampleData::MakeSampleContact();
    Contact noImage = ObMetaExampleData::MakeSampleContactNoImage();
    ASSERT_EQ(full.m_img.Size(), 60u);
    EXPECT_EQ(full.m_img[59], 59);
    EXPECT_FALSE(noImage.m_img.IsNull());
    EXPECT_NE(full, noImage);
    // With the image copied over, equality proves that no other compared field differs.
    noImage.m_img = full.m_img;
    EXPECT_EQ(full, noImage);
}

TEST(ObMetaExampleData, ImagesCompareNullAsEmptyAndFloatsExactly) {
    Contact a;
    Contact b;
    // A null array equals the allocated but empty default image, while the single zero byte below
    // does not, so the size counts too.
    b.m_img = Utils::ByteArray();
    EXPECT_EQ(a, b);
    b.m_img = Utils::ByteArray("\x00", 1, 0);
    EXPECT_NE(a, b);

    Contact nan;
    nan.m_doubleData = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself, so a contact that holds one does not even equal itself.
    EXPECT_NE(nan, nan);
}

TEST(ObMetaExampleData, ClearingACopyKeepsTheSourcesImage) {
    const Contact sample = ObMetaExampleData::MakeSampleContact();
    Contact copy = sample;
    ObMeta::ObjectClear(&copy);
    EXPECT_EQ(copy, Contact());
    // Compared with a newly made sample, because a buffer shared between copy and source and wiped
    // in place would show up here.
    EXPECT_EQ(sample, ObMetaExampleData::MakeSampleContact());

    PhoneNumber number = sample.m_numbers[2];
    ObMeta::ObjectClear(&number);
    EXPECT_EQ(number, PhoneNumber());
}

}  // namespace

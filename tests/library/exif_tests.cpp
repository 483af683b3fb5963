// The metadata display model: identity by id alone.
#include "imaging/library/Exif.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace library;

// Equality and qHash look only at the first constructor argument. Because a and sameId collapse
// into one element, the set of three has size 2.
TEST(ExifModelTest, PropertiesAreEqualAndHashAlikeByIdAlone) {
    const Property a("exposure", "ExposureTime", "Exposure", 0.004);
    const Property sameId("exposure", "Other", "Other name", QString("1/250"));
    const Property otherId("aperture", "ExposureTime", "Exposure", 0.004);
    EXPECT_EQ(a, sameId);
    EXPECT_EQ(qHash(a), qHash(sameId));
    EXPECT_NE(a, otherId);
    EXPECT_EQ((QSet<Property>{a, sameId, otherId}).size(), 2);
}

// The copy and the hash are taken before the name and properties change. Identity survives those
// changes, while a different first argument with the same key and name still compares unequal.
TEST(ExifModelTest, SectionKeepsItsIdentityWhenItsNameOrPropertiesChange) {
    PropSection section("camera", "{TIFF}", "Camera");
    const PropSection original = section;
    const size_t hash = qHash(section);
    section.setName("Camera body");
    section.setProperties({Property("model", "Model", "Model", QString("KV-100"))});
    EXPECT_EQ(section, original);
    EXPECT_EQ(qHash(section), hash);
    EXPECT_EQ(section.properties().size(), 1);
    EXPECT_EQ(section.key(), "{TIFF}");
    EXPECT_NE(section, PropSection("lens", "{TIFF}", "Camera"));
}

// The EXIF constructor takes the section keys, the sections, and a map from property key to
// PropertyType. The two PropertyType values must also hash differently.
TEST(ExifModelTest, ExifHoldsItsSectionsAndValueKinds) {
    const EXIF exif({"{Exif}", "{TIFF}"}, {PropSection("exif", "{Exif}", "Exif")},
                    {{"ISOSpeedRatings", PropertyType::number}, {"Model", PropertyType::string}});
    EXPECT_EQ(exif.sections, (QStringList{"{Exif}", "{TIFF}"}));
    EXPECT_EQ(exif.properties.size(), 1);
    EXPECT_EQ(exif.type.value("Model"), PropertyType::string);
    EXPECT_NE(PropertyType::string, PropertyType::number);
    EXPECT_NE(qHash(PropertyType::string), qHash(PropertyType::number));
}

#include "resources/resource_data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t kOne[] = {'0'};
const uint8_t kTwo[] = {0xAB, 0xCD};
const uint8_t kText[] = {'h', 'e', 'l', 'p'};

const ResourceEntry kFixture[] = {
    {145, "BINARY", kOne, kOne + 1},
    {200, "BINARY", kTwo, kTwo + 2},
    {201, "BINARY", kTwo, kTwo},
    {152, "CHM", kText, kText + 4},
};

TEST(LoadResourceData, FollowsTheOneByteAndTypeRules)
{
    struct Case {
        uint32_t id;
        const char* type;
        const uint8_t* expected;
        uint32_t size;
    };
    const Case cases[] = {
        {145, "BINARY", nullptr, 0},  // one byte counts as missing
        {201, "BINARY", nullptr, 0},  // so does none
        {200, "BINARY", kTwo, 2},     // two bytes are found with their size
        {200, "binary", kTwo, 2},     // type names compare without regard to case
        {152, "BINARY", nullptr, 0},  // an id under another type only
        {152, "CHM", kText, 4},
        {999, "CHM", nullptr, 0},
    };
    for (const Case& c : cases) {
        uint32_t size = 0xDEADBEEF;
        EXPECT_EQ(LoadResourceDataFrom(kFixture, c.id, c.type, &size), c.expected) << c.id << c.type;
        EXPECT_EQ(size, c.expected ? c.size : 0xDEADBEEF) << "size untouched on failure";
    }
}

TEST(LoadResourceData, NullSizePointerIsAllowed)
{
    EXPECT_EQ(LoadResourceDataFrom(kFixture, 200, "BINARY", nullptr), kTwo);
}

TEST(LoadResourceData, ProgramCarriesItsCaptionTextAndFivePackagePlaces)
{
    uint32_t size = 0;
    const uint8_t* caption = LoadResourceData(150, "STRING", &size);
    ASSERT_NE(caption, nullptr);
    ASSERT_EQ(size, 26u);  // UTF-16LE "V460 Upgrade" and its NUL
    const char16_t expected[] = u"V460 Upgrade";
    for (uint32_t i = 0; i < 13; ++i)
        EXPECT_EQ(caption[2 * i] | (caption[2 * i + 1] << 8), expected[i]) << i;

#if KYX_DEMO_PACKAGES
    // The demo build fills all five places (a vendor build may leave some
    // with the one-byte placeholder).
    for (uint32_t id : {148u, 144u, 147u, 146u, 145u})
        EXPECT_NE(LoadResourceData(id, "BINARY", &size), nullptr) << id;
#endif
    EXPECT_EQ(LoadResourceData(150, "BINARY", &size), nullptr);
}

}  // namespace

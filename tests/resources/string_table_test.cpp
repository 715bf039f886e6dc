/*
 * Checks LoadString: exact texts for a sample of ids, kept verbatim with their & markers, format
 * specifiers and line breaks, and that every id from 102 to 158 has text while others give an
 * empty string.
 */
#include "resources/string_table.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadString, TextsAreExact)
{
    struct Case {
        uint32_t id;
        const char* text;
    };
    const Case cases[] = {
        {IDS_RESTARTING_WIRELESS, "Restarting the wireless module"},
        {IDS_DOWNLOAD_SUCCESSFULLY, "Download successfully"},
        {IDS_WINSOCK_VERSION, "The version of the WinSock error!\n\nExpected: 2.2. Actual: %d.%d\n"},
        {IDS_UPGRADE_BUTTON, "&Upgrade"},
        {IDS_COLUMN_PERCENT, "%"},
        {IDS_ROW_FIRMWARE, "Firmware of wireless module"},
        {IDS_NOT_FOUND, "Not found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadString(c.id), c.text) << c.id;
}

TEST(LoadString, EveryIdFrom102To158IsPresentAndOthersAreEmpty)
{
    for (uint32_t id = 102; id <= 158; ++id)
        EXPECT_FALSE(LoadString(id).empty()) << id;
    // 101 and 159 sit just outside the range; 0 and 0xFFFFFFFF are the ends of the id type.
    for (uint32_t id : {0u, 101u, 159u, 0xFFFFFFFFu})
        EXPECT_EQ(LoadString(id), "") << id;
}

}  // namespace

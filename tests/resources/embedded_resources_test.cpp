// What the program carries besides its packages: the user guide and the icons.
#include "resources/resource_data.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"

#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Views the resource's bytes in place without copying; a missing resource gives an empty view,
// which the ASSERT_FALSE checks then catch.
std::string_view Resource(uint32_t id, const char* type)
{
    uint32_t size = 0;
    const uint8_t* bytes = LoadResourceData(id, type, &size);
    if (bytes == nullptr)
        return {};
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

// Escapes only & and <, so e.g. "&Upgrade" is searched for as "&amp;Upgrade"; quotes and > are
// matched as they are.
std::string HtmlEscaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

TEST(EmbeddedResources, TheGuideIsOneSelfContainedHtmlPage)
{
    const std::string_view help = Resource(IDR_HELP, RT_HELP);
    ASSERT_FALSE(help.empty());
    // The doctype must be the very first bytes, so a byte order mark or leading space fails.
    EXPECT_TRUE(help.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(help.find("<meta charset=\"utf-8\">"), std::string_view::npos);
    EXPECT_NE(help.find("</html>"), std::string_view::npos);
    // Nothing outside the page is needed: no links to other files or sites,
    // no scripts.
    for (const char* outside : {"http:", "https:", "<link", "src=", "<script", "@import", "url("})
        EXPECT_EQ(help.find(outside), std::string_view::npos) << outside;
}

TEST(EmbeddedResources, TheGuideExplainsEveryTextAndTheFilesItNames)
{
    const std::string_view help = Resource(IDR_HELP, RT_HELP);
    // Walks the ids as one consecutive range, so every id between the two names must have text.
    for (uint32_t id = IDS_RESTARTING_WIRELESS; id <= IDS_NOT_FOUND; ++id) {
        std::string text = LoadString(id);
        ASSERT_FALSE(text.empty()) << id;
        // The WinSock text is a format over several lines: its first line.
        if (id == IDS_WINSOCK_VERSION)
            text = text.substr(0, text.find('\n'));
        // The page shows each text as HTML, so the escaped form is what it must contain.
        EXPECT_NE(help.find(HtmlEscaped(text)), std::string_view::npos) << id << " \"" << text << "\"";
    }
    for (const char* also : {"Can't read in force-load mode", "Enter Forcing Download Mode ...", "KyxUpgradeLog.txt",
                             "$XDG_RUNTIME_DIR", "$TMPDIR", "/tmp", "/tmp/kyx-upgrade-", "/LoopTest.ini", "F1",
                             "KyxUpgradeHelp.html", "Ethernet", "port 1280"})
        EXPECT_NE(help.find(also), std::string_view::npos) << also;
}

TEST(EmbeddedResources, EachIconInEverySizeIsASquarePng)
{
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const uint32_t id : {IDR_MAINFRAME, IDI_CHECK, IDI_UPGRADE}) {
        // Each size entry gives the resource type name and the expected edge length in pixels.
        for (const IconResourceSize& size : ICON_RESOURCE_SIZES) {
            uint32_t length = 0;
            const uint8_t* png = LoadResourceData(id, size.type, &length);
            ASSERT_NE(png, nullptr) << id << " " << size.type;
            // The signature, then the IHDR chunk: length 13, width, height
            // (big-endian), bit depth 8, colour type 6 (RGBA).
            ASSERT_GE(length, 33u);
            // The 33 bytes asserted above are the signature (8), the chunk length and type (8),
            // the 13 IHDR bytes and their 4-byte CRC, so every read below stays in range.
            EXPECT_EQ(std::memcmp(png, signature, sizeof signature), 0);
            EXPECT_EQ(ReadBe32(png + 8), 13u);
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(png + 12), 4), "IHDR");
            // Width at byte 16 and height at byte 20 must both equal the size, which makes the
            // icon square.
            EXPECT_EQ(ReadBe32(png + 16), static_cast<uint32_t>(size.pixels)) << id << " " << size.type;
            EXPECT_EQ(ReadBe32(png + 20), static_cast<uint32_t>(size.pixels)) << id << " " << size.type;
            EXPECT_EQ(png[24], 8);
            EXPECT_EQ(png[25], 6);
        }
    }
    // An unknown size name finds nothing, and a null size pointer is accepted on that path.
    EXPECT_EQ(LoadResourceData(IDI_CHECK, "ICON24", nullptr), nullptr) << "no such size";
}

}  // namespace

/*
 * Maps numeric string ids to the texts the user sees, held in one compile-time table sorted by id
 * and searched by binary search. Texts come back unformatted: the printf placeholders of some,
 * such as id 138, are left for the caller to fill.
 */
#include "resources/string_table.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// One text; the view points at a string literal, so the table owns no storage of its own.
struct StringEntry {
    uint32_t id;
    std::string_view text;
};

// Sorted by id; texts exactly as the user sees them.
constexpr std::array<StringEntry, 57> kStrings{{
    {102, "Restarting the wireless module"},
    {103, "Download successfully"},
    {104, "Reading the IMEI"},
    {105, "Accessing the offline mode"},
    {106, "Switching to the downloading mode"},
    {107, "Backing up the NV"},
    {108, "Restoring the NV"},
    {109, "Check the status of automatically restoring the NV"},
    {110, "Unlocking the wireless module"},
    {111, "Erasing the NVRAM of the router module"},
    {112, "Waiting for the upgrade of the router module"},
    {113, "Preparing for the upgrade of the wireless module"},
    {114, "Downloading the firmware of the wireless module"},
    {115, "Downloading the dashboard of the wireless module"},
    {116, "Transmitting the upgrade data of the router module"},
    {117, "Accessing the force-load mode"},
    {118, "Exiting the force-load mode"},
    {119, "Creating the TCP connection failed"},
    {120, "Failed to send the command of starting the upgrade"},
    {121, "Failed to transmit upgrading data of router module"},
    {122, "Upgrading result of the router module is fail"},
    {123, "Returning the upgrading result of the router module timed out"},
    {124, "Handshake failed"},
    {125, "Backing up the NV file failed"},
    {126, "Failed to check the version after the upgrade."},
    {127, "Switching to the downloading mode failed"},
    {128, "Unlocking the wireless module failed"},
    {129, "Download failed"},
    {130, "Restarting the wireless module failed"},
    {131, "Restarting the wireless module timed out"},
    {132, "Failed to check the status of automatically restoring the NV"},
    {133, "Erasing the NVRAM of the router module failed"},
    {134, "Two or more .bin files with the same type exist"},
    {135, "No valid .bin file is found in the current directory"},
    {136, "Help.chm is not exist in the current directory!"},
    {137, "No router is detected"},
    {138, "The version of the WinSock error!\n\nExpected: 2.2. Actual: %d.%d\n"},
    {139, "&Upgrade"},
    {140, "The upgrade is in process. Please wait!"},
    {141, "Type"},
    {142, "File Name"},
    {143, "Current Version"},
    {144, "Upgrade Version"},
    {145, "Status"},
    {146, "%"},
    {147, "BOOT of router module"},
    {148, "APP of router module"},
    {149, "Customization of router module"},
    {150, "Firmware of wireless module"},
    {151, "Dashboard of wireless module"},
    {152, "Returning from a later version to the earlier version is allowed"},
    {153, "Version does not match"},
    {154, "Skipping the upgrade"},
    {155, "Waiting for the upgrade"},
    {156, "Are you sure?"},
    {157, "&Check"},
    {158, "Not found"},
}};

// Checked at compile time because the lower_bound in LoadString gives wrong results on an unsorted
// table; an entry added out of order stops the build.
static_assert(std::is_sorted(kStrings.begin(), kStrings.end(),
                             [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }));

}  // namespace

std::string LoadString(uint32_t id)
{
    // Finds the first entry whose id is not below the requested one: for 139 it lands on
    // "&Upgrade", for 101 it lands on 102.
    const auto it = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                     [](const StringEntry& entry, uint32_t key) { return entry.id < key; });
    // Not found when the search runs off the end (any id above 158) or stops at a larger id (a
    // gap, or any id of 101 and below); both give the empty string.
    if (it == kStrings.end() || it->id != id)
        return {};
    // Copies the text, so the caller owns the result.
    return std::string(it->text);
}

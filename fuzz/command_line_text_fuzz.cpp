// The command-line text parsers on arbitrary text: numbers, hex bytes and
// addresses. What one accepts must read back the same from its own formatting,
// and stay within the limits asked for.
#include "common/net_address.h"
#include "common/number_text.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto value = ParseNumber(text, 65535)) {
        if (*value > 65535 || ParseNumber(std::to_string(*value), 65535) != value)
            std::abort();
    }
    if (const auto value = ParseSignedNumber(text, INT32_MIN, INT32_MAX)) {
        if (*value < INT32_MIN || *value > INT32_MAX ||
            ParseSignedNumber(std::to_string(*value), INT32_MIN, INT32_MAX) != value)
            std::abort();
    }
    std::array<uint8_t, 4> bytes{};
    if (ParseHexBytes(text, bytes) && size != 2 * bytes.size())
        std::abort();
    if (const auto ip = CIpAddress::Parse(text)) {
        if (CIpAddress::Parse(ip->Format()) != ip)
            std::abort();
    }
    if (const auto mac = CMacAddress::Parse(text)) {
        if (size != 17 || CMacAddress::Parse(mac->Format()) != mac)
            std::abort();
    }
    return 0;
}

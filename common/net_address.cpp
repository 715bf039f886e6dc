/*
 * Converts the router's IPv4 and MAC addresses between octets and text; each Parse checks the
 * layout of the parts itself and leaves the value to ParseNumber or to the hex digits of
 * ParseHexBytes.
 */
#include "common/net_address.h"

#include "common/number_text.h"

#include <algorithm>
#include <cstdio>

std::string CIpAddress::Format() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", m_octets[0], m_octets[1], m_octets[2], m_octets[3]);
    return text;
}

std::string CMacAddress::Format() const
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m_octets[0], m_octets[1],
                  m_octets[2], m_octets[3], m_octets[4], m_octets[5]);
    return text;
}

std::optional<CIpAddress> CIpAddress::Parse(std::string_view text)
{
    CIpAddress ip;
    for (size_t i = 0; i < ip.m_octets.size(); ++i) {
        // The first three octets end at the next '.', the fourth at the end of the text, so a
        // fifth part stays in the last one and fails the digit check: "1.2.3.4.5" leaves "4.5".
        const size_t dot = i + 1 < ip.m_octets.size() ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        // Digits only: no "0x" here, whatever ParseNumber takes elsewhere.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const auto octet = ParseNumber(part, 255);
        if (!octet)
            return std::nullopt;
        ip.m_octets[i] = static_cast<uint8_t>(*octet);
        text.remove_prefix(std::min(text.size(), dot + 1));
    }
    return ip;
}

std::optional<CMacAddress> CMacAddress::Parse(std::string_view text)
{
    if (text.size() != 17 || (text[2] != '-' && text[2] != ':'))
        return std::nullopt;
    const char separator = text[2];
    CMacAddress mac;
    for (size_t i = 0; i < mac.m_octets.size(); ++i) {
        // Separators sit at 2, 5, 8, 11 and 14 and each digit pair at 3 * i; every separator must
        // equal the one at 2, so a mix of '-' and ':' is refused.
        if (i > 0 && text[3 * i - 1] != separator)
            return std::nullopt;
        if (!ParseHexBytes(text.substr(3 * i, 2), std::span(&mac.m_octets[i], 1)))
            return std::nullopt;
    }
    return mac;
}

#include "common/net_address.h"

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

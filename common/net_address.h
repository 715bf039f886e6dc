#pragma once
// The router's addresses: an IPv4 address and an Ethernet MAC, each held as
// plain octets in the order of their text form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

class CIpAddress {
public:
    std::array<uint8_t, 4> m_octets{};

    // "%d.%d.%d.%d": decimal, without leading zeros.
    std::string Format() const;

    // Four decimal numbers of one to three digits, 0 to 255, separated by
    // '.'; nothing for any other text.
    static std::optional<CIpAddress> Parse(std::string_view text);

    friend bool operator==(const CIpAddress&, const CIpAddress&) = default;
};

class CMacAddress {
public:
    std::array<uint8_t, 6> m_octets{};

    // "%02X-%02X-%02X-%02X-%02X-%02X": 17 characters, upper-case digits.
    std::string Format() const;

    // Six pairs of hexadecimal digits of either case, separated all by '-' or
    // all by ':'; nothing for any other text.
    static std::optional<CMacAddress> Parse(std::string_view text);

    // Equal when all six octets are equal.
    friend bool operator==(const CMacAddress&, const CMacAddress&) = default;
};

static_assert(sizeof(CIpAddress) == 4 && std::is_trivially_copyable_v<CIpAddress>);
static_assert(sizeof(CMacAddress) == 6 && std::is_trivially_copyable_v<CMacAddress>);

inline constexpr CIpAddress g_ipAny{{0, 0, 0, 0}};
inline constexpr CIpAddress g_ipBroadcast{{255, 255, 255, 255}};
inline constexpr CIpAddress g_ipDefaultRouter{{192, 168, 1, 1}};
inline constexpr CMacAddress g_macNull{{0, 0, 0, 0, 0, 0}};

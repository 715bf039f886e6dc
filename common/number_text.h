#pragma once
// Numbers and hex byte strings from command lines. The base is always
// explicit: a leading zero never turns a number into octal.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Decimal ("0100" is one hundred), or hexadecimal after "0x" or "0X"; no
// sign, no spaces, nothing after the digits. Nothing when the text is none
// of these or the value is above `max`.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max = UINT64_MAX);

// ParseNumber with an optional leading '-', for values from `min` to `max`.
std::optional<int64_t> ParseSignedNumber(std::string_view text, int64_t min, int64_t max);

// Exactly 2 * out.size() hexadecimal digits of either case, no prefix, the
// first two the first byte. False (and `out` unchanged) for anything else.
bool ParseHexBytes(std::string_view text, std::span<uint8_t> out);

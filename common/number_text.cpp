#include "common/number_text.h"

#include <algorithm>
#include <charconv>
#include <vector>

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes no '+', and a '-' only for signed types; refuse both
    // here so that "0x-1" is no number either.
    if (text.empty() || text[0] == '+' || text[0] == '-')
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<int64_t> ParseSignedNumber(std::string_view text, int64_t min, int64_t max)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    // The magnitude of INT64_MIN is one above INT64_MAX.
    const auto magnitude = ParseNumber(text, negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX});
    if (!magnitude)
        return std::nullopt;
    const int64_t value = negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

bool ParseHexBytes(std::string_view text, std::span<uint8_t> out)
{
    if (text.size() != 2 * out.size())
        return false;
    std::vector<uint8_t> bytes(out.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* begin = text.data() + 2 * i;
        // from_chars would take a '-' for a signed type only; uint8_t is not.
        const auto [end, ec] = std::from_chars(begin, begin + 2, bytes[i], 16);
        if (ec != std::errc() || end != begin + 2)
            return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

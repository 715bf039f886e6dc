#include "check/version_rules.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A version text has this many '.'s before anything else may follow.
constexpr int kVersionDots = 3;

}  // namespace

bool IsValidVersion(const std::string& text)
{
    int dots = 0;
    bool afterDot = true;  // a '.' in the first position is refused like one after a '.'
    for (const char c : text) {
        if (c == '.') {
            if (afterDot)
                return false;
            if (++dots == kVersionDots)
                return true;  // the rest is not examined
            afterDot = true;
        } else if (IsDigit(c)) {
            afterDot = false;
        } else {
            return false;
        }
    }
    return false;  // also the empty text
}

VersionNumbers ParseVersion(const std::string& text)
{
    VersionNumbers numbers{};
    uint32_t value = 0;
    size_t stored = 0;
    for (const char c : text) {
        if (IsDigit(c)) {
            // Unsigned arithmetic: a long run of digits wraps modulo 2^32.
            value = value * 10u + static_cast<uint32_t>(c - '0');
            continue;
        }
        numbers[stored++] = value;
        value = 0;
        if (stored == kVersionDots)
            break;
    }
    return numbers;
}

void CheckVersionMatch(CUpgradeItem& item)
{
    const std::string package = item.m_binFile.GetVersionText();
    const std::string& device = item.m_strCurVersion;
    if (!IsValidVersion(device) || !IsValidVersion(package) || device == package) {
        item.m_bVersionOk = 1;
        return;
    }
    const VersionNumbers d = ParseVersion(device);
    const VersionNumbers p = ParseVersion(package);
    // A device third number of 0 matches any; a package's 0 has no such effect.
    const bool differ = d[0] != p[0] || d[1] != p[1] || (d[2] != 0 && d[2] != p[2]);
    item.m_bVersionOk = differ ? 0 : 1;
}

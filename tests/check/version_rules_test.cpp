#include "check/version_rules.h"

#include "check_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using checktest::PackageBytes;

// A slot with the device's text as its current version and a package whose
// version field holds `package` (an empty field reads as "No version").
class CSlot {
public:
    CSlot(const std::string& device, const std::string& package)
        : m_bytes(PackageBytes(IMAGE_APP, package == "No version" ? std::string() : package))
    {
        m_item.m_strCurVersion = device;
        m_item.m_bVersionOk = -1;  // neither answer: the rule must write it
        // Taken as the embedded APP package: the bytes stay where they are.
        EXPECT_TRUE(m_item.m_binFile.LoadFromMemory(g_EmbeddedImageIds[IMAGE_APP], m_bytes.data(),
                                                    static_cast<uint32_t>(m_bytes.size())));
        EXPECT_EQ(m_item.m_binFile.GetVersionText(), package);
    }
    CUpgradeItem& Item() { return m_item; }

private:
    std::vector<uint8_t> m_bytes;  // outlives the package that points into it
    CUpgradeItem m_item;
};

struct RuleCase {
    const char* device;
    const char* package;
    int expected;
    const char* reason;
};

// The rule's worked examples, in their order, then the wrap of a long number.
const RuleCase kRuleCases[] = {
    {"1.2.3.4", "1.2.3.4", 1, "equal texts"},
    {"1.2.3.4", "1.2.3.9", 1, "first three numbers equal"},
    {"1.2.3.9", "1.2.3.1", 1, "an older package passes"},
    {"1.2.0.7", "1.2.5.1", 1, "device third number 0"},
    {"01.2.3.4", "1.2.3.4", 1, "numbers equal although the texts differ"},
    {"1.2.3.4", "1.2.0.4", 0, "third numbers differ; the package's 0 is no wildcard"},
    {"1.2.4.0", "1.2.3.0", 0, "third numbers differ"},
    {"1.3.3.4", "1.2.3.4", 0, "second numbers differ (also when the package is newer)"},
    {"2.2.3.4", "1.2.3.4", 0, "first numbers differ"},
    {"1.2.3", "1.2.4.0", 1, "the device text has only two dots: not a version text"},
    {"", "1.2.3.4", 1, "the device text is not a version text"},
    {"1.2.3.4", "No version", 1, "the package text is not a version text"},
    {"Failed to read", "1.2.4.0", 1, "not a version text"},
    {"1.2.3.x", "1.2.3.7", 1, "valid (nothing after the third dot is examined); first three numbers equal"},
    // 4294967297 is 2^32 + 1: it wraps to 1, so the first numbers are equal.
    {"4294967297.2.3.4", "1.2.3.5", 1, "the device's first number wraps to 1"},
    {"1.2.4294967299.0", "1.2.3.0", 1, "the device's third number wraps to 3"},
    {"4294967296.2.3.4", "1.2.3.4", 0, "2^32 wraps to 0, which differs from 1"},
};

TEST(VersionRule, TheWorkedExamplesAndWrappedNumbers)
{
    for (const RuleCase& c : kRuleCases) {
        CSlot slot(c.device, c.package);
        CheckVersionMatch(slot.Item());
        EXPECT_EQ(slot.Item().m_bVersionOk, c.expected)
            << "device '" << c.device << "', package '" << c.package << "': " << c.reason;
    }
}

TEST(VersionRule, ASlotWithoutAPackageAlwaysPasses)
{
    // An invalid package has the empty text, which is no version text.
    CUpgradeItem item;
    item.m_strCurVersion = "9.9.9.9";
    CheckVersionMatch(item);
    EXPECT_EQ(item.m_bVersionOk, 1);
}

TEST(IsValidVersion, ThreeRunsOfDigitsEachClosedByADot)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", false},
        {"1.2.3.", true},           // the third '.' decides at once
        {"1.2.3", false},           // ends before its third '.'
        {"1.2.3.4.5", true},
        {"1.2.3.x%s", true},        // nothing after the third '.' is examined
        {"123.456.7890.1", true},
        {".1.2.3.", false},         // '.' in the first position
        {"1..2.3.", false},         // '.' after '.'
        {"1.2..3.", false},
        {"a.2.3.4", false},
        {"1.2a.3.4", false},        // a letter before the third '.'
        {"1.2.3a.4", false},
        {" 1.2.3.4", false},
        {"1,2,3,4", false},
        {"No version", false},
        {"Can't read in force-load mode", false},
        {"\xEF\xBC\x91.2.3.4", false},  // a full-width digit is no decimal digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidVersion(c.text), c.valid) << "'" << c.text << "'";
}

TEST(ParseVersion, StoresTheFirstThreeNumbersAndWrapsLongRuns)
{
    const struct {
        const char* text;
        VersionNumbers numbers;
    } cases[] = {
        {"1.2.3.4", {1, 2, 3, 0, 0, 0}},            // the fourth is never stored
        {"01.002.0003.9", {1, 2, 3, 0, 0, 0}},
        {"4294967295.0.0.", {4294967295u, 0, 0, 0, 0, 0}},  // 2^32 - 1, the largest value
        {"4294967296.1.2.", {0, 1, 2, 0, 0, 0}},    // 2^32 wraps to 0
        {"99999999999.2.3.4", {1215752191u, 2, 3, 0, 0, 0}},  // 99999999999 mod 2^32
        {"18446744073709551617.5.6.", {1, 5, 6, 0, 0, 0}},    // 2^64 + 1 mod 2^32
        {"1.2.3", {1, 2, 0, 0, 0, 0}},              // the last number has no closing character
        {"7-8 9x", {7, 8, 9, 0, 0, 0}},             // any non-digit closes a number
        {"..5.", {0, 0, 5, 0, 0, 0}},               // an empty run stores 0
        {"", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseVersion(c.text), c.numbers) << "'" << c.text << "'";
}

}  // namespace

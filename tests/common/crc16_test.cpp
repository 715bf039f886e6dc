/*
 * Checks the 16-bit CRC against known values. A parameterised suite compares Crc16 over fixed
 * inputs with expected frame check sequences. Two more tests drive Crc16Update directly: one runs
 * it over a payload and then its own FCS and expects CRC16_GOOD_RESIDUE; the other shows that
 * byte-by-byte updates match a single Crc16 pass.
 */
#include "common/crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct CrcCase {
    const char* name;
    std::vector<uint8_t> data;
    uint16_t fcs;
};

// Makes gtest print only the case name, not the byte vector, when a case fails.
void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.name; }

class Crc16Vectors : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Vectors, GivesTheCatalogueValue)
{
    const CrcCase& c = GetParam();
    EXPECT_EQ(Crc16(c.data.data(), static_cast<uint32_t>(c.data.size())), c.fcs);
}

// The naming lambda gives each test its case name, e.g.
// Catalogue/Crc16Vectors.GivesTheCatalogueValue/check_value.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Crc16Vectors,
    ::testing::Values(
        // CRC-16/X.25 check value over the ASCII digits 1 to 9.
        CrcCase{"check_value", Bytes("123456789"), 0x906E},
        CrcCase{"empty", {}, 0x0000},
        // FCS of the one-byte payloads used by the frame vectors.
        CrcCase{"byte_01", {0x01}, 0xE1F1}, CrcCase{"byte_7E", {0x7E}, 0x6A81},
        CrcCase{"byte_7D", {0x7D}, 0x581A}, CrcCase{"byte_2A", {0x2A}, 0x7E20}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Crc16, RunningCrcOverPayloadAndFcsEndsOnTheResidue)
{
    const auto data = Bytes("123456789");
    const uint16_t fcs = Crc16(data.data(), static_cast<uint32_t>(data.size()));
    uint16_t crc = Crc16Update(CRC16_INIT, data.data(), static_cast<uint32_t>(data.size()));
    // The FCS is fed low byte first, then high byte; the test expects the residue for that order.
    crc = Crc16Update(crc, static_cast<uint8_t>(fcs & 0xFF));
    crc = Crc16Update(crc, static_cast<uint8_t>(fcs >> 8));
    EXPECT_EQ(crc, CRC16_GOOD_RESIDUE);
}

TEST(Crc16, PiecewiseUpdateEqualsOnePass)
{
    const auto data = Bytes("The quick brown fox jumps over the lazy dog");
    uint16_t crc = CRC16_INIT;
    for (uint8_t b : data)
        crc = Crc16Update(crc, b);
    // The running value is XORed with 0xFFFF before comparing, so Crc16 must equal the same
    // updates followed by that final XOR.
    EXPECT_EQ(static_cast<uint16_t>(crc ^ 0xFFFF), Crc16(data.data(), static_cast<uint32_t>(data.size())));
}

}  // namespace

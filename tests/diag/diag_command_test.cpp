// The requests of the nine operations: bytes, filter, expected reply length,
// leading flag and read time-out of each.

#include "diag/diag_command.h"
#include "scripted_peer.h"

#include <gtest/gtest.h>

namespace diagtest {
namespace {

// One row per built command: the request bytes, the prefix a reply must start with, the expected
// reply length (0 takes any length), the leading flag and the read time-out in milliseconds.
struct RequestRow {
    const char* name;
    CDiagCommand command;
    Bytes request;
    Bytes filter;
    uint32_t expectedLen;
    int leadingFlag;
    uint32_t readTimeoutMs;
};

void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.name; }

// The handshake marker as it travels: "KYXH", lowest byte first.
Bytes HandShakeRequest() { return Padded({0x26, 0x00, 0x00, 0x4B, 0x59, 0x58, 0x48}, 133); }

// The argument to BuildHandShakeCommand changes only the leading flag (0 gives 0, 5 gives 1); the
// bytes stay the same. The handshake's 6000 ms time-out is twice that of every other row. A
// change-mode request is its own filter, with the mode in the second byte. Unlock copies its eight
// key bytes unchanged after 0x0B. Backup and restore differ only in bytes five and six.
const RequestRow kRows[] = {
    {"handshake", BuildHandShakeCommand(0), HandShakeRequest(), B({0x26, 0x00, 0x00, 0x4B}), 0, 0, 6000},
    {"handshake_leading_flag", BuildHandShakeCommand(5), HandShakeRequest(), B({0x26, 0x00, 0x00, 0x4B}), 0, 1, 6000},
    {"board_version", BuildQueryBoardVersionCommand(), B({0x4B, 0xC9, 0x03, 0xFF}), B({0x4B, 0xC9, 0x03, 0xFF}), 66, 0,
     3000},
    {"dashboard_version", BuildQueryIsoVersionCommand(), Padded({0x4B, 0xC9, 0x24, 0xFF}, 36),
     B({0x4B, 0xC9, 0x24, 0xFF}), 260, 0, 3000},
    {"switch_to_downloader", BuildSwitchToDownloaderCommand(), B({0x3A}), B({0x3A}), 1, 0, 3000},
    {"change_mode_offline", BuildChangeModeCommand(DIAG_MODE_OFFLINE), B({0x29, 0x01, 0x00}), B({0x29, 0x01, 0x00}), 3,
     0, 3000},
    {"change_mode_7", BuildChangeModeCommand(7), B({0x29, 0x07, 0x00}), B({0x29, 0x07, 0x00}), 3, 0, 3000},
    {"reset", BuildResetCommand(), B({0x0A}), B({0x02}), 1, 1, 3000},
    {"unlock", BuildUnlockCommand({0x7E, 0x7D, 0x00, 0xFF, 0x01, 0x02, 0x03, 0x04}),
     B({0x0B, 0x7E, 0x7D, 0x00, 0xFF, 0x01, 0x02, 0x03, 0x04}), B({0x02}), 1, 1, 3000},
    {"nv_backup", BuildNvBackupRestoreCommand(true), B({0x4B, 0xC8, 0x1E, 0xFF, 0x00, 0x00, 0x00, 0x00}),
     B({0x4B, 0xC8, 0x1E, 0xFF}), 8, 0, 3000},
    {"nv_restore", BuildNvBackupRestoreCommand(false), B({0x4B, 0xC8, 0x1E, 0xFF, 0x01, 0x01, 0x00, 0x00}),
     B({0x4B, 0xC8, 0x1E, 0xFF}), 8, 0, 3000},
    {"nv_restore_status", BuildNvQueryRestoreStatusCommand(), Padded({0x4B, 0xC9, 0x21, 0xFF}, 36),
     B({0x4B, 0xC9, 0x21, 0xFF}), 36, 0, 3000},
};

class DiagRequestTest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(DiagRequestTest, BytesFilterLengthFlagAndTimeOut)
{
    const RequestRow& row = GetParam();
    const CDiagCommand& c = row.command;
    // Only the first nRequestLen bytes count; anything beyond them in abRequest is not checked.
    EXPECT_EQ(Bytes(c.abRequest.begin(), c.abRequest.begin() + c.nRequestLen), row.request);
    EXPECT_EQ(Bytes(c.abFilter.begin(), c.abFilter.begin() + c.nFilterLen), row.filter);
    EXPECT_EQ(c.nExpectedLen, row.expectedLen);
    EXPECT_EQ(c.bLeadingFlag, row.leadingFlag);
    EXPECT_EQ(c.nReadTimeoutMs, row.readTimeoutMs);
}

// Each instance is named after its row, so the names must stay unique and contain only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Operations, DiagRequestTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace diagtest

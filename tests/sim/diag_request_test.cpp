/*
 * Tests the simulator's request recognition. Every request the test helpers build must map to its
 * command, and DiagRequestLength must equal the helper's byte count, so a length change on either
 * side is caught. Unrecognised sub-commands, a cut-off prefix, an unknown first byte and empty
 * input must all give Unknown. ParseWriteRequest must accept a full 4096-byte write and reject
 * each malformed layout with a message naming the problem.
 */
#include "sim/diag_request.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace {

using sim::SimCommand;

TEST(DiagRequest, EachRequestOfTheToolIsRecognisedWithItsLength)
{
    struct Case {
        simtest::Bytes request;
        SimCommand command;
    };
    // The lone byte 0x26 is a different command from the full handshake request, so length takes
    // part in classification.
    const Case cases[] = {
        {simtest::HandshakeRequest(), SimCommand::HandShake},
        {{0x26}, SimCommand::HandShakeSync},
        {simtest::BoardVersionRequest(), SimCommand::BoardVersion},
        {simtest::IsoVersionRequest(), SimCommand::IsoVersion},
        {simtest::SwitchToDownloaderRequest(), SimCommand::SwitchToDownloader},
        {simtest::ChangeModeRequest(1), SimCommand::ChangeMode},
        {simtest::ResetRequest(), SimCommand::Reset},
        {simtest::UnlockRequest(simtest::Bytes(8, 0x55)), SimCommand::Unlock},
        {simtest::NvBackupRestoreRequest(false), SimCommand::NvBackup},
        {simtest::NvBackupRestoreRequest(true), SimCommand::NvRestore},
        {simtest::NvRestoreStatusRequest(), SimCommand::NvRestoreStatus},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::ClassifyDiagRequest(c.request.data(), c.request.size()), c.command)
            << sim::SimCommandName(c.command);
        EXPECT_EQ(sim::DiagRequestLength(c.command), c.request.size()) << sim::SimCommandName(c.command);
    }
    // Covers an unknown sub-command, a prefix cut after two bytes, an unknown first byte and empty
    // input.
    const simtest::Bytes unknown[] = {{0x4B, 0xC9, 0x99, 0xFF}, {0x4B, 0xC9}, {0x77}, {}};
    for (const simtest::Bytes& u : unknown)
        EXPECT_EQ(sim::ClassifyDiagRequest(u.data(), u.size()), SimCommand::Unknown);
}

TEST(DiagRequest, WriteLayoutIsCheckedBeforeUse)
{
    const simtest::Bytes good = simtest::WriteRequest(0x00100000, simtest::Bytes(4096, 0xA5));
    sim::CWriteRequest w;
    std::string problem;
    ASSERT_TRUE(sim::ParseWriteRequest(good.data(), good.size(), &w, &problem));
    EXPECT_EQ(w.m_nAddress, 0x00100000u);
    EXPECT_EQ(w.m_nLength, 4096u);
    // The parsed data points into the caller's buffer just past the 7-byte header, so the buffer
    // must outlive w.
    EXPECT_EQ(w.m_pData, good.data() + 7);

    struct Case {
        simtest::Bytes request;
        const char* problem;
    };
    simtest::Bytes lying = simtest::WriteRequest(0, simtest::Bytes(10, 1));
    lying[6] = 11;  // says 11, carries 10
    // One byte over the 4096 limit.
    simtest::Bytes tooBig = simtest::WriteRequest(0, simtest::Bytes(4097, 1));
    const Case cases[] = {
        {{0x0F, 0, 0, 0}, "shorter than its 7-byte header"},
        {simtest::WriteRequest(0, {}), "not between 1 and 4096"},
        {tooBig, "not between 1 and 4096"},
        {lying, "length 11 but 10 data bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(sim::ParseWriteRequest(c.request.data(), c.request.size(), &w, &problem));
        // Messages are matched by substring, so they may carry more text around the checked part.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace

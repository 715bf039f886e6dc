/*
 * Drives a sim::CWirelessModule directly, with no process or socket: Make parses command-line
 * style options into m_options, copies their fault plan into m_faults, and builds the module over
 * the options, the faults and m_report. Each request payload then goes through Handle with the
 * clock m_now, which the tests move forward by hand to step past the 500 ms restart that
 * --restart-ms sets. The tests check the reply bytes, and what the module put into the report's
 * JSON (violations, state changes, write blocks, images). Tests that build several modules clear
 * m_options (and sometimes m_report) before each Make.
 */
#include "sim/wireless_module.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using simtest::Bytes;
using Mode = sim::CWirelessModule::Mode;

class WirelessModule : public ::testing::Test {
protected:
    // Options as on the command line; the fault rules go to the module's plan.
    void Make(std::vector<std::string> args = {})
    {
        // Every module restarts for 500 ms of m_now, which is why the tests add 500 after a switch
        // or a reset.
        std::vector<const char*> argv = {"gateway-sim", "--restart-ms", "500"};
        // The c_str pointers stay valid because args lives until Make returns, after
        // ParseSimOptions has used them.
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        std::string error;
        // Any outcome but ParseOutcome::Run fails with the parser's text; the fatal assertion
        // leaves only Make, not the calling test.
        ASSERT_EQ(sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &m_options, &error),
                  sim::ParseOutcome::Run)
            << error;
        // The fault plan is kept in a member of its own and handed to the module beside the
        // options.
        m_faults = m_options.m_faults;
        m_module = std::make_unique<sim::CWirelessModule>(m_options, m_faults, m_report);
    }
    // An empty optional means the module gave no answer at all, as during a restart or a chosen
    // no-answer fault.
    std::optional<Bytes> Send(const Bytes& request) { return m_module->Handle(request.data(), request.size(), m_now); }
    // The handshake's downloader and offline bytes.
    std::pair<int, int> Flags()
    {
        // Bytes 14 and 15 of the handshake reply are the downloader and offline flags; {-1, -1}
        // stands for no reply or one too short to hold them.
        const auto r = Send(simtest::HandshakeRequest());
        if (!r || r->size() < 16)
            return {-1, -1};
        return {(*r)[14], (*r)[15]};
    }
    bool Violation(const std::string& kind) const
    {
        // Matches the violation kind exactly, unlike State, which matches part of the text.
        const auto json = m_report.ToJson();
        for (const auto& v : json["violations"])
            if (v["kind"] == kind)
                return true;
        return false;
    }
    bool State(const std::string& text) const
    {
        const auto json = m_report.ToJson();
        for (const auto& s : json["state_changes"])
            if (s["state"].get<std::string>().find(text) != std::string::npos)
                return true;
        return false;
    }
    // Switches, waits out the 500 ms restart, then unlocks; the default code of eight 0x11 bytes
    // is what the module accepts when no --unlock-code is given.
    void EnterUnlockedDownloader(const Bytes& code = Bytes(8, 0x11))
    {
        ASSERT_TRUE(Send(simtest::SwitchToDownloaderRequest()));
        m_now += 500;
        ASSERT_EQ(Send(simtest::UnlockRequest(code)), Bytes{0x02});
    }

    sim::CSimOptions m_options;
    sim::CFaultPlan m_faults;
    sim::CSimReport m_report;
    std::unique_ptr<sim::CWirelessModule> m_module;
    // The clock starts at 1000 ms rather than at 0.
    uint64_t m_now = 1000;
};

TEST_F(WirelessModule, HandshakeEchoesTheMarkerAndTellsTheModuleState)
{
    struct Case {
        std::vector<std::string> args;
        std::pair<int, int> flags;  // downloader, offline
    };
    // No option gives (0, 0); --offline sets only the offline flag; --in-downloader sets both.
    const Case cases[] = {{{}, {0, 0}}, {{"--offline"}, {0, 1}}, {{"--in-downloader"}, {1, 1}}};
    for (const Case& c : cases) {
        // Cleared so a flag from the previous case does not carry into the next Make.
        m_options = {};
        Make(c.args);
        const auto r = Send(simtest::HandshakeRequest(0xCAFEF00D));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 133u);
        // The marker comes back little-endian at bytes 3 to 6: 0xCAFEF00D reads 0D F0 FE CA.
        EXPECT_EQ(Bytes(r->begin() + 3, r->begin() + 7), (Bytes{0x0D, 0xF0, 0xFE, 0xCA}));
        // Byte 9 is the handshake status, 0 unless --handshake-status chooses another.
        EXPECT_EQ((*r)[9], 0);
        EXPECT_EQ(Flags(), c.flags);
    }
}

TEST_F(WirelessModule, AnswersEveryCommandInNormalOperation)
{
    Make({"--firmware-version", "1.2.0.7", "--dashboard-version", "3.0.1.2"});
    struct Case {
        Bytes request;
        Bytes replyPrefix;
        size_t replyLength;
    };
    // The version text starts at byte 4 of the board reply and at byte 5 of the ISO reply, each
    // ended by a zero byte.
    const Case cases[] = {
        {simtest::BoardVersionRequest(), {0x4B, 0xC9, 0x03, 0xFF, '1', '.', '2', '.', '0', '.', '7', 0}, 66},
        {simtest::IsoVersionRequest(), {0x4B, 0xC9, 0x24, 0xFF, 0, '3', '.', '0', '.', '1', '.', '2', 0}, 260},
        {simtest::NvRestoreStatusRequest(), {0x4B, 0xC9, 0x21, 0xFF, 0, 0, 0}, 36},
        {simtest::NvBackupRestoreRequest(false), {0x4B, 0xC8, 0x1E, 0xFF, 0, 0, 0, 0}, 8},
        {simtest::ChangeModeRequest(1), {0x29, 0x01, 0x00}, 3},
    };
    for (const Case& c : cases) {
        const auto r = Send(c.request);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), c.replyLength);
        EXPECT_EQ(Bytes(r->begin(), r->begin() + static_cast<std::ptrdiff_t>(c.replyPrefix.size())), c.replyPrefix);
    }
    // The change-mode request with mode 1, the last case, is what takes the module offline.
    EXPECT_TRUE(m_module->IsOffline());
    EXPECT_TRUE(State("module offline"));
    EXPECT_TRUE(State("NV backed up"));
    // Nothing answers the lone handshake byte sent before an unlock.
    EXPECT_FALSE(Send({0x26}));
    // None of these well-formed requests in normal operation is a violation.
    EXPECT_EQ(m_report.ViolationCount(), 0u);
}

TEST_F(WirelessModule, SwitchToDownloaderRestartsIntoTheDownloader)
{
    Make();
    // The 0x3A reply comes before the restart; from then on nothing is answered until --restart-ms
    // has passed.
    EXPECT_EQ(Send(simtest::SwitchToDownloaderRequest()), Bytes{0x3A});
    EXPECT_FALSE(m_module->IsAnswering(m_now));
    EXPECT_FALSE(Send(simtest::HandshakeRequest()));
    // At 499 ms the module is still down and at exactly 500 ms it answers.
    m_now += 499;
    EXPECT_FALSE(m_module->IsAnswering(m_now));
    m_now += 1;
    EXPECT_TRUE(m_module->IsAnswering(m_now));
    EXPECT_EQ(m_module->GetMode(), Mode::Downloader);
    EXPECT_EQ(Flags(), std::make_pair(1, 1));
    // Normal-operation commands are refused for the mode there.
    EXPECT_EQ((*Send(simtest::BoardVersionRequest()))[0], 0x18);
    EXPECT_EQ((*Send(simtest::SwitchToDownloaderRequest()))[0], 0x18);
    EXPECT_TRUE(State("module answering in downloader"));
}

TEST_F(WirelessModule, ResetComesBackInNormalOperationUnlessToldOtherwise)
{
    // Runs once with the default restart into normal operation and once with
    // --still-in-downloader.
    for (bool still : {false, true}) {
        m_options = {};
        // A fresh report, so states recorded in the first run are not seen in the second.
        m_report = sim::CSimReport();
        Make(still ? std::vector<std::string>{"--still-in-downloader"} : std::vector<std::string>{});
        EnterUnlockedDownloader();
        EXPECT_EQ(Send(simtest::ResetRequest()), Bytes{0x02});
        EXPECT_FALSE(m_module->IsAnswering(m_now));
        m_now += 500;
        // The flags tell where the restart ended: (0, 0) for normal operation, (1, 1) for the
        // downloader.
        EXPECT_EQ(Flags(), still ? std::make_pair(1, 1) : std::make_pair(0, 0));
        // The unlock does not survive the restart.
        EXPECT_FALSE(m_module->IsUnlocked());
    }
}

// Blocks written and a reset into normal operation: the module then reports
// the versions given for what was written, the firmware below the dashboard's
// address and the dashboard at or above it; nothing changes without written
// blocks, with a restart into the downloader, or with --keep-versions.
TEST_F(WirelessModule, VersionsAfterADownloadFollowTheBlocksWritten)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<uint32_t> addresses;  // blocks written after the unlock
        const char* firmware;
        const char* dashboard;
    };
    const Case cases[] = {
        {"firmware", {}, {0x00020000, 0x00040000}, "90.90.3.7-demo", "90.90.5.1-demo"},
        {"dashboard", {}, {0x00800000, 0x00810000}, "90.90.3.6-demo", "90.90.5.2-demo"},
        {"both", {}, {0x00020000, 0x00800000}, "90.90.3.7-demo", "90.90.5.2-demo"},
        {"versions given",
         {"--firmware-version-after", "1.2.0.8", "--dashboard-version-after", "3.0.1.3", "--dashboard-address",
          "0x30000"},
         {0x00020000, 0x00030000},
         "1.2.0.8",
         "3.0.1.3"},
        {"nothing written", {}, {}, "90.90.3.6-demo", "90.90.5.1-demo"},
        {"still in the downloader", {"--still-in-downloader"}, {0x00020000}, "90.90.3.6-demo", "90.90.5.1-demo"},
        {"versions kept", {"--keep-versions"}, {0x00020000, 0x00800000}, "90.90.3.6-demo", "90.90.5.1-demo"},
    };
    for (const Case& c : cases) {
        m_options = {};
        Make(c.args);
        EnterUnlockedDownloader();
        // The write reply is 0x02, 0x00, then bits 23 to 0 of the address: 0x00800000 gives 02 00
        // 80 00 00.
        for (uint32_t address : c.addresses)
            ASSERT_EQ(Send(simtest::WriteRequest(address, Bytes(64, 0x5A))), (Bytes{0x02, 0x00,
                                                                                    static_cast<uint8_t>(address >> 16),
                                                                                    static_cast<uint8_t>(address >> 8),
                                                                                    static_cast<uint8_t>(address)}))
                << c.name;
        // The versions change only when the module restarts, never on the write itself.
        EXPECT_EQ(m_module->FirmwareVersion(), "90.90.3.6-demo") << c.name << ": not before the reset";
        ASSERT_EQ(Send(simtest::ResetRequest()), Bytes{0x02}) << c.name;
        m_now += 500;
        EXPECT_EQ(m_module->FirmwareVersion(), c.firmware) << c.name;
        EXPECT_EQ(m_module->DashboardVersion(), c.dashboard) << c.name;
        // In the still-in-downloader case the module is not in normal operation, so the version
        // requests would be refused; only the stored versions are checked.
        if (!m_module->IsAnswering(m_now) || m_module->GetMode() != sim::CWirelessModule::Mode::Normal)
            continue;
        const auto board = Send(simtest::BoardVersionRequest());
        ASSERT_TRUE(board) << c.name;
        EXPECT_NE(std::string(board->begin(), board->end()).find(c.firmware), std::string::npos) << c.name;
        const auto iso = Send(simtest::IsoVersionRequest());
        ASSERT_TRUE(iso) << c.name;
        EXPECT_NE(std::string(iso->begin(), iso->end()).find(c.dashboard), std::string::npos) << c.name;
    }
    // A second reset without a new download changes nothing more.
    m_options = {};
    Make({"--firmware-version-after", "1.2.0.8"});
    EnterUnlockedDownloader();
    // One block at 0x20000 lies below the default dashboard address, so only the firmware version
    // changes.
    ASSERT_TRUE(Send(simtest::WriteRequest(0x00020000, Bytes(64, 0x5A))));
    ASSERT_TRUE(Send(simtest::ResetRequest()));
    m_now += 500;
    EXPECT_EQ(m_module->FirmwareVersion(), "1.2.0.8");
}

TEST_F(WirelessModule, ARestartThatNeverEnds)
{
    // With --never-back 2 the first restart ends and the second never does.
    Make({"--never-back", "2"});
    EXPECT_TRUE(Send(simtest::SwitchToDownloaderRequest()));  // restart 1 ends
    m_now += 500;
    EXPECT_TRUE(m_module->IsAnswering(m_now));
    EXPECT_TRUE(Send(simtest::ResetRequest()));  // restart 2 does not
    // An hour later the module is still down.
    m_now += 3600 * 1000;
    EXPECT_FALSE(m_module->IsAnswering(m_now));
    EXPECT_FALSE(Send(simtest::HandshakeRequest()));
    EXPECT_TRUE(State("it will not come back"));
}

TEST_F(WirelessModule, UnlockChecksTheCodeAndWritesNeedIt)
{
    const Bytes code = {1, 2, 3, 4, 5, 6, 7, 8};
    // The hex text is the same eight bytes as `code`.
    Make({"--unlock-code", "0102030405060708"});
    // In normal operation: no unlock, no writes.
    EXPECT_EQ(Send(simtest::UnlockRequest(code))->size(), 3u);
    EXPECT_TRUE(Violation("unlock outside the downloader"));
    EXPECT_EQ((*Send(simtest::WriteRequest(0x1000, Bytes(16, 0xAA))))[0], 0x03);
    EXPECT_TRUE(Violation("write before unlock"));

    ASSERT_TRUE(Send(simtest::SwitchToDownloaderRequest()));
    m_now += 500;
    // In the downloader but still locked, a write is refused with 0x03 as before.
    EXPECT_EQ((*Send(simtest::WriteRequest(0x1000, Bytes(16, 0xAA))))[0], 0x03);
    const auto refused = Send(simtest::UnlockRequest(Bytes(8, 0)));
    ASSERT_TRUE(refused);
    // A wrong code gets 03 0B 00 and the module stays locked, so the right code still works next.
    EXPECT_EQ(*refused, (Bytes{0x03, 0x0B, 0x00}));
    EXPECT_TRUE(Violation("wrong unlock code"));
    EXPECT_EQ(Send(simtest::UnlockRequest(code)), Bytes{0x02});

    // The reply carries the load address back: 0x1000 gives 02 00 00 10 00.
    EXPECT_EQ(Send(simtest::WriteRequest(0x1000, Bytes(4096, 0xAA))), (Bytes{0x02, 0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ(Send(simtest::WriteRequest(0x2000, Bytes(4, 0xBB))), (Bytes{0x02, 0x00, 0x00, 0x20, 0x00}));
    const auto json = m_report.ToJson();
    // 4096 bytes at 0x1000 end at 0x2000, where the second write starts, so both make one image of
    // 4096 + 4 = 4100 bytes.
    ASSERT_EQ(json["wireless_images"].size(), 1u);
    EXPECT_EQ(json["wireless_images"][0]["load_address"], 0x1000);
    EXPECT_EQ(json["wireless_images"][0]["length"], 4100);
}

TEST_F(WirelessModule, ChosenWriteBlocksAreRefusedOrIgnoredAndRetriesKeepTheirNumber)
{
    // "2,1" refuses block 2 once; "3,2" leaves block 3 unanswered twice.
    Make({"--refuse-block", "2,1", "--no-ack-block", "3,2"});
    EnterUnlockedDownloader();
    const Bytes data(8, 0x5A);
    EXPECT_EQ((*Send(simtest::WriteRequest(0x000, data)))[0], 0x02);  // block 1
    EXPECT_EQ(*Send(simtest::WriteRequest(0x008, data)), (Bytes{0x03, 0x0F, 0x00}));  // block 2, refused once
    EXPECT_EQ((*Send(simtest::WriteRequest(0x008, data)))[0], 0x02);  // its retry
    EXPECT_FALSE(Send(simtest::WriteRequest(0x010, data)));          // block 3, no answer twice
    EXPECT_FALSE(Send(simtest::WriteRequest(0x010, data)));
    EXPECT_EQ((*Send(simtest::WriteRequest(0x010, data)))[0], 0x02);
    const auto json = m_report.ToJson();
    // Six records: block 1, block 2 refused, its retry, and three tries of block 3.
    ASSERT_EQ(json["write_blocks"].size(), 6u);
    EXPECT_EQ(json["write_blocks"][1]["accepted"], false);
    EXPECT_EQ(json["write_blocks"][2]["accepted"], true);
    // Only the accepted 8-byte blocks at 0x00, 0x08 and 0x10 make the image: 3 × 8 = 24 bytes.
    EXPECT_EQ(json["wireless_images"][0]["length"], 24);
}

TEST_F(WirelessModule, ErrorRepliesNoAnswersAndLengthsForChosenCommands)
{
    // reset=0x03,2 errors the first two resets; board-version=0x14 errors the board reply; the
    // handshake goes unanswered once; the ISO reply is 259 bytes; the handshake status is 3 once.
    Make({"--error-reply", "reset=0x03,2", "--error-reply", "board-version=0x14", "--no-answer", "handshake,1",
          "--reply-length", "iso-version=259", "--handshake-status", "3,1"});
    // A refused reset does not restart the module; the third one does.
    EXPECT_EQ(*Send(simtest::ResetRequest()), (Bytes{0x03, 0x0A, 0x00}));
    EXPECT_EQ(*Send(simtest::ResetRequest()), (Bytes{0x03, 0x0A, 0x00}));
    EXPECT_TRUE(m_module->IsAnswering(m_now));
    EXPECT_EQ(Send(simtest::ResetRequest()), Bytes{0x02});
    EXPECT_FALSE(m_module->IsAnswering(m_now));
    m_now += 500;

    // The chosen code 0x14 comes first, followed by the four bytes a normal board reply starts
    // with.
    EXPECT_EQ(*Send(simtest::BoardVersionRequest()), (Bytes{0x14, 0x4B, 0xC9, 0x03, 0xFF}));
    // The first handshake after the restart gets no answer, the second gets status 3, the third
    // status 0.
    EXPECT_FALSE(Send(simtest::HandshakeRequest()));
    EXPECT_EQ((*Send(simtest::HandshakeRequest()))[9], 3);  // then the status, once
    EXPECT_EQ((*Send(simtest::HandshakeRequest()))[9], 0);
    EXPECT_EQ(Send(simtest::IsoVersionRequest())->size(), 259u);
}

TEST_F(WirelessModule, NvBackupRestoreAndRestoreStatus)
{
    // "4,1" makes the first backup fail once, with code 4.
    Make({"--nv-backup-fail", "4,1"});
    // Byte 4 is 0 for a backup and 1 for a restore; byte 6 here carries the failure code 4.
    EXPECT_EQ(*Send(simtest::NvBackupRestoreRequest(false)), (Bytes{0x4B, 0xC8, 0x1E, 0xFF, 0, 1, 4, 0}));
    // A restore with no backup: no valid backup (2).
    EXPECT_EQ(*Send(simtest::NvBackupRestoreRequest(true)), (Bytes{0x4B, 0xC8, 0x1E, 0xFF, 1, 1, 2, 0}));
    // The second backup succeeds, so byte 5 is 0.
    EXPECT_EQ((*Send(simtest::NvBackupRestoreRequest(false)))[5], 0);
    // After the backup and a restart the module restores by itself.
    EXPECT_EQ((*Send(simtest::NvRestoreStatusRequest()))[5], 1);
    EXPECT_EQ((*Send(simtest::NvRestoreStatusRequest()))[6], 1);
    ASSERT_TRUE(Send(simtest::ResetRequest()));
    m_now += 500;
    const auto status = Send(simtest::NvRestoreStatusRequest());
    // The restart has used the backup: byte 5 stays 1 and byte 6 drops to 0.
    EXPECT_EQ((*status)[5], 1);
    EXPECT_EQ((*status)[6], 0);
    // A second run backs up again: that backup waits to be restored too.
    EXPECT_EQ((*Send(simtest::NvBackupRestoreRequest(false)))[6], 0);
    const auto again = Send(simtest::NvRestoreStatusRequest());
    EXPECT_EQ(Bytes(again->begin() + 5, again->begin() + 7), (Bytes{1, 1}));
    // An explicit restore also clears the waiting backup.
    EXPECT_EQ((*Send(simtest::NvBackupRestoreRequest(true)))[6], 0);
    EXPECT_EQ((*Send(simtest::NvRestoreStatusRequest()))[6], 0);

    m_options = {};
    // --restore-status 1,1 sets the status without any backup, and --nv-restore-fail 3 makes the
    // restore answer 3.
    Make({"--restore-status", "1,1", "--nv-restore-fail", "3"});
    const auto forced = Send(simtest::NvRestoreStatusRequest());
    EXPECT_EQ((*forced)[5], 1);
    EXPECT_EQ((*forced)[6], 1);
    ASSERT_TRUE(Send(simtest::NvBackupRestoreRequest(false)));
    EXPECT_EQ((*Send(simtest::NvBackupRestoreRequest(true)))[6], 3);
}

TEST_F(WirelessModule, BadRequestsGetErrorRepliesAndAreReported)
{
    Make();
    Bytes shortHandshake = simtest::HandshakeRequest();
    // The handshake one byte short gets 0x15 and a length violation.
    shortHandshake.pop_back();
    EXPECT_EQ((*Send(shortHandshake))[0], 0x15);
    EXPECT_TRUE(Violation("wrong request length"));
    // An unknown command byte 0x77 gets 0x13.
    EXPECT_EQ((*Send({0x77, 0x01}))[0], 0x13);
    EXPECT_TRUE(Violation("unknown diagnostic command"));
    Bytes dirty = simtest::HandshakeRequest();
    // A nonzero byte at offset 100 is still answered normally but is recorded as a violation.
    dirty[100] = 1;
    EXPECT_EQ((*Send(dirty))[0], 0x26);  // answered, but noted
    EXPECT_TRUE(Violation("handshake request"));
    EnterUnlockedDownloader();
    Bytes lying = simtest::WriteRequest(0, Bytes(10, 1));
    // Byte 6 becomes 12 while the request carries 10 data bytes; the module refuses it as a bad
    // write block.
    lying[6] = 12;
    EXPECT_EQ((*Send(lying))[0], 0x03);
    EXPECT_TRUE(Violation("bad write block"));
}

}  // namespace

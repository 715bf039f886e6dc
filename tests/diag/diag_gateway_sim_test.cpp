// The diagnostic operations end to end: a CDiagCaller on a framed channel to
// gateway-sim, run as a child process on 127.0.0.1 and an ephemeral port, with
// the simulator's waits divided like the tool's.

#include "diag_fixture.h"
#include "sim_test_support.h"

#include <sys/wait.h>

#include <memory>

namespace diagtest {
namespace {

// The simulator is started with kPackageCodeHex, which spells these same eight bytes in order, two
// hex digits each; the unlock tests pass only while the two stay in step.
const DiagUnlockCode kPackageCode = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
const char* const kPackageCodeHex = "1032547698BADCFE";

// SimFixture runs gateway-sim as a child process; the divisor given to its constructor divides the
// simulator's waits.
class DiagGatewaySimTest : public simtest::SimFixture<> {
protected:
    DiagGatewaySimTest() : SimFixture(kWaitDivisor) {}

    // Starts the simulator with the options and connects the channel to it.
    void Start(const std::vector<std::string>& options)
    {
        // A fatal failure in StartSim ends Start here, before the channel tries to open; "-v" goes
        // in StartSim's second list.
        ASSERT_NO_FATAL_FAILURE(StartSim(options, {"-v"}));
        // The channel connects to whatever port the simulator reports, so no fixed port is needed.
        ASSERT_TRUE(m_channel.Open("127.0.0.1", m_sim->Port(), PORT_TCP));
        // The reader thread is started only after Open succeeds, so it always reads from a
        // connected port.
        ASSERT_TRUE(m_channel.StartReader());
    }

    void SetUp() override
    {
        // The base SetUp runs first; the channel stays closed until a test calls Start with its
        // simulator options.
        SimFixture::SetUp();
        // With the log disabled, messages stay in m_strPending, which Log() and ClearLog() work
        // on.
        m_log.m_bEnabled = 0;
        m_caller.m_pChannel = &m_channel;
        m_caller.m_pLog = &m_log;
    }

    void TearDown() override
    {
        // The channel closes before the simulator is stopped and checked.
        m_channel.Close();
        // A test that has already stopped the simulator and reset m_sim skips the check here.
        if (m_sim)
            CheckSimEndedCleanly();
        SimFixture::TearDown();
        // The tool's log is printed only when the test failed and m_sim is still held.
        if (m_sim && HasFailure())
            std::cerr << "tool log:\n" << m_log.m_strPending;
    }

    // A simulator still running at the end must stop cleanly with no violations.
    void CheckSimEndedCleanly()
    {
        StopSim();
        // Stop must have given back a JSON object; anything else fails before violations are read.
        ASSERT_TRUE(m_report.is_object());
        // On failure, dump(2) prints every violation, indented, next to the assertion.
        EXPECT_TRUE(m_report["violations"].empty()) << m_report["violations"].dump(2);
    }

    // After a switch to the downloader or a reset the module is silent for a
    // while; the callers then repeat the handshake until it answers.
    int HandShakeUntilAnswered(int* pbInDownloader, int* pbOffline)
    {
        // Each DIAG_HandShake makes its own tries (up to five, as the Execute lines show), so
        // three calls allow up to fifteen. The first success returns 1, and the flags hold that
        // call's values.
        for (int i = 0; i < 3; ++i)
            if (m_caller.DIAG_HandShake(0, pbInDownloader, pbOffline))
                return 1;
        return 0;
    }

    // Stops the simulator, which must end cleanly (a sanitizer report in it
    // would change its exit status), and keeps its report.
    void StopSim()
    {
        // The report is kept even when the exit status check below fails.
        m_report = m_sim->Stop();
        const int status = m_sim->ExitStatus();
        // Only a normal exit with status 0 passes; an exit by a signal or with any other status
        // fails.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gateway-sim status " << status;
    }

    // Log() reads m_log's pending text as a list of messages.
    std::vector<std::string> Log() const { return LogMessages(m_log); }
    // Clearing the pending text lets a test compare only the lines written after this point.
    void ClearLog() { m_log.m_strPending.clear(); }

    CFramedChannel m_channel;
    CUpgradeLog m_log;
    CDiagCaller m_caller;
    nlohmann::json m_report;
};

// Turns the literal list into a vector so EXPECT_EQ can compare it with Log().
std::vector<std::string> Lines(std::initializer_list<const char*> lines) { return {lines.begin(), lines.end()}; }

TEST_F(DiagGatewaySimTest, HandShakeAndBothVersionsInNormalOperation)
{
    // The firmware text holds "%s" to show that it is stored and logged unchanged, not used as a
    // format.
    Start({"--firmware-version", "FW 2.0%s", "--dashboard-version", "DB 7.1.0.3"});
    int bInDownloader = -1;
    int bOffline = -1;
    std::string firmware;
    std::string dashboard;

    EXPECT_EQ(m_caller.DIAG_HandShake(0, &bInDownloader, &bOffline), 1);
    EXPECT_EQ(m_caller.DIAG_QueryBoardVersion(&firmware), 1);
    EXPECT_EQ(m_caller.DIAG_QueryISOVersion(&dashboard), 1);

    EXPECT_EQ(bInDownloader, 0);
    EXPECT_EQ(bOffline, 0);
    EXPECT_EQ(firmware, "FW 2.0%s");
    EXPECT_EQ(dashboard, "DB 7.1.0.3");
    // The handshake line gives (downloader, offline) as (0,0).
    EXPECT_EQ(Log(), Lines({"DIAG_HandShake: (0,0)", "Firmware Version: FW 2.0%s", "Dashboard Version: DB 7.1.0.3"}));
}

TEST_F(DiagGatewaySimTest, HandShakeInTheDownloaderWhereVersionsAreRefused)
{
    Start({"--in-downloader"});
    int bInDownloader = -1;
    int bOffline = -1;
    std::string firmware;

    EXPECT_EQ(m_caller.DIAG_HandShake(0, &bInDownloader, &bOffline), 1);
    EXPECT_EQ(bInDownloader, 1);
    EXPECT_EQ(bOffline, 1);
    // Clearing the log drops the handshake line, so only the refused query's lines are compared.
    ClearLog();

    // The downloader refuses the query with 18 and the request's first bytes.
    EXPECT_EQ(m_caller.DIAG_QueryBoardVersion(&firmware), 0);
    // On failure the output is set to "Failed to read" instead of being left unchanged.
    EXPECT_EQ(firmware, "Failed to read");
    // The refusal is retried five times, each logged with its try number, and then the operation's
    // own line follows.
    EXPECT_EQ(Log(), Lines({"Execute#1> (18 4B C9)", "Execute#2> (18 4B C9)", "Execute#3> (18 4B C9)",
                            "Execute#4> (18 4B C9)", "Execute#5> (18 4B C9)",
                            "DIAG_QueryBoardVersion: Write or Read Fail"}));
}

TEST_F(DiagGatewaySimTest, NoDashboardVersion)
{
    Start({"--no-dashboard-version"});
    std::string dashboard;

    EXPECT_EQ(m_caller.DIAG_QueryISOVersion(&dashboard), 1);
    // A module without a dashboard version still counts as success, with "No version" as the text
    // and no log line.
    EXPECT_EQ(dashboard, "No version");
    EXPECT_TRUE(Log().empty());
}

TEST_F(DiagGatewaySimTest, OfflineMode)
{
    Start({});
    int bInDownloader = -1;
    int bOffline = -1;

    // Once offline mode is set, the next handshake reports offline as 1.
    EXPECT_EQ(m_caller.DIAG_ChangeMode(DIAG_MODE_OFFLINE), 1);
    EXPECT_EQ(m_caller.DIAG_HandShake(0, &bInDownloader, &bOffline), 1);

    EXPECT_EQ(bInDownloader, 0);
    EXPECT_EQ(bOffline, 1);
    EXPECT_EQ(Log(), Lines({"DIAG_HandShake: (0,1)"}));
}

TEST_F(DiagGatewaySimTest, SwitchToTheDownloaderUnlockAndResetBack)
{
    // While the simulator restarts, the module stays silent, which is why the handshakes that
    // follow repeat until answered.
    Start({"--unlock-code", kPackageCodeHex, "--restart-ms", "2000"});
    int bInDownloader = -1;
    int bOffline = -1;

    ASSERT_EQ(m_caller.DIAG_SwitchToDownloader(), 1);
    ASSERT_EQ(HandShakeUntilAnswered(&bInDownloader, &bOffline), 1);
    // After the switch, the handshake reports the downloader.
    EXPECT_EQ(bInDownloader, 1);

    EXPECT_EQ(m_caller.DIAG_Unlock(kPackageCode), 1);

    ASSERT_EQ(m_caller.DIAG_Reset(), 1);
    ASSERT_EQ(HandShakeUntilAnswered(&bInDownloader, &bOffline), 1);
    // After the reset, the module answers from normal operation again, online.
    EXPECT_EQ(bInDownloader, 0);
    EXPECT_EQ(bOffline, 0);

    // While the module restarted, handshake tries went unanswered; nothing else failed.
    for (const std::string& line : Log())
        EXPECT_TRUE(line.rfind("Execute#", 0) == 0 ? line.find("Read Fail") != std::string::npos
                                                  : line.rfind("DIAG_HandShake: ", 0) == 0)
            << line;
    // The last line must come from the handshake that was finally answered.
    EXPECT_EQ(Log().back(), "DIAG_HandShake: (0,0)");
}

TEST_F(DiagGatewaySimTest, UnlockRefusedForAnotherCode)
{
    Start({"--in-downloader", "--unlock-code", kPackageCodeHex});
    DiagUnlockCode other = kPackageCode;
    // Flipping the lowest bit of the last byte gives a code that differs from the simulator's.
    other[7] ^= 0x01;

    EXPECT_EQ(m_caller.DIAG_Unlock(other), 0);
    // Each of the five tries is refused with the same three bytes, and then the failure line
    // follows.
    EXPECT_EQ(Log(), Lines({"Execute#1> (03 0B 10)", "Execute#2> (03 0B 10)", "Execute#3> (03 0B 10)",
                            "Execute#4> (03 0B 10)", "Execute#5> (03 0B 10)", "DIAG_Unlock: Write or Read Fail"}));
    ClearLog();
    EXPECT_EQ(m_caller.DIAG_Unlock(kPackageCode), 1);
    EXPECT_TRUE(Log().empty());

    // The channel is closed and the simulator stopped here so that its report can be read inside
    // the test.
    m_channel.Close();
    StopSim();
    // One single 26 frame before each unlock's tries.
    std::vector<std::string> commands;
    for (const auto& command : m_report["commands"])
        commands.push_back(command["command"]);
    // Each DIAG_Unlock call sends one handshake-sync before its tries: five refused unlock tries
    // after the first, then one accepted unlock after the second.
    EXPECT_EQ(commands, (std::vector<std::string>{"handshake-sync", "unlock", "unlock", "unlock", "unlock", "unlock",
                                                  "handshake-sync", "unlock"}));
    // The wrong code is what the simulator reports; nothing else.
    for (const auto& violation : m_report["violations"])
        EXPECT_EQ(violation["kind"], "wrong unlock code");
    // The report holds the wrong-code violations, so m_sim is reset to keep TearDown from checking
    // a clean end and from printing the log.
    m_sim.reset();
}

TEST_F(DiagGatewaySimTest, NvBackupRestoreAndRestoreStatus)
{
    Start({});

    // Before any backup, the status query succeeds with the "No Backup to Restore" line.
    EXPECT_EQ(m_caller.DIAG_NV_QueryRestoreStatus(), 1);
    EXPECT_EQ(m_caller.DIAG_NV_BackupRestore(true), 1);
    // A backup that has not been restored yet makes the status query fail with "Restore Fail".
    EXPECT_EQ(m_caller.DIAG_NV_QueryRestoreStatus(), 0);  // a backup that is not restored yet
    EXPECT_EQ(m_caller.DIAG_NV_BackupRestore(false), 1);
    // After the restore, the status query succeeds with "Restore Success".
    EXPECT_EQ(m_caller.DIAG_NV_QueryRestoreStatus(), 1);

    EXPECT_EQ(Log(), Lines({"DIAG_NV_QueryRestoreStatus: No Backup to Restore",
                            "DIAG_NV_QueryRestoreStatus: Restore Fail",
                            "DIAG_NV_QueryRestoreStatus: Restore Success"}));
}

TEST_F(DiagGatewaySimTest, NvFailures)
{
    // The log lines below match the code-3 text for the backup and the code-4 text for the restore
    // in the NV table of the operations tests; the second backup succeeds.
    Start({"--nv-backup-fail", "3,1", "--nv-restore-fail", "4,1"});

    EXPECT_EQ(m_caller.DIAG_NV_BackupRestore(true), 0);
    EXPECT_EQ(m_caller.DIAG_NV_BackupRestore(false), 0);
    // The failed backup left nothing to restore, so this call logs the code-2 text.
    EXPECT_EQ(m_caller.DIAG_NV_BackupRestore(false), 0);  // no backup was made
    EXPECT_EQ(m_caller.DIAG_NV_BackupRestore(true), 1);

    EXPECT_EQ(Log(), Lines({"Backup NV: CRC校验失败", "Restore NV: NV操作失败", "Restore NV: 不存在有效的备份"}));
}

TEST_F(DiagGatewaySimTest, FaultsOnTheWire)
{
    // Each injected fault is paired with a count. One board-version reply is replaced by 0x14, one
    // handshake gets status 3 and one gets no answer, one dashboard reply is 261 bytes long, and
    // two reset replies are replaced by 0x03. Damaged frames and garbage are added on the wire as
    // well.
    Start({"--error-reply", "board-version=0x14,1", "--handshake-status", "3,1", "--no-answer", "handshake,1",
           "--reply-length", "iso-version=261,1", "--error-reply", "reset=0x03,2", "--damaged-frames", "--garbage",
           "40"});
    int bInDownloader = -1;
    int bOffline = -1;
    std::string text;

    // The 0x14 reply ends the query after a single try.
    EXPECT_EQ(m_caller.DIAG_QueryBoardVersion(&text), 0);
    EXPECT_EQ(text, "Failed to read");
    // The fault was injected once, so the next query reads the simulator's own text.
    EXPECT_EQ(m_caller.DIAG_QueryBoardVersion(&text), 1);
    EXPECT_EQ(text, "90.90.3.6-demo");
    // Unanswered once, then answered with status 3: the check ends the handshake.
    EXPECT_EQ(m_caller.DIAG_HandShake(0, &bInDownloader, &bOffline), 0);
    EXPECT_EQ(bInDownloader, 1);
    EXPECT_EQ(m_caller.DIAG_HandShake(0, &bInDownloader, &bOffline), 1);
    // One reply of wrong length is retried, and the second try reads the text.
    EXPECT_EQ(m_caller.DIAG_QueryISOVersion(&text), 1);
    EXPECT_EQ(text, "90.90.5.1-demo");
    // The reset succeeds on its third try, after two refusals.
    EXPECT_EQ(m_caller.DIAG_Reset(), 1);

    // The expected log in order: one line per fault, then each operation's result line.
    EXPECT_EQ(Log(), Lines({"Execute#1> 14", "DIAG_QueryBoardVersion: Write or Read Fail", "Firmware Version: 90.90.3.6-demo",
                            "Execute#1> Read Fail", "DIAG_HandShake: status = 3", "DIAG_HandShake: (0,0)",
                            "CDiagCaller::Execute> Response's Length Error(Expect:260 Actual:261)",
                            "Dashboard Version: 90.90.5.1-demo", "Execute#1> (03 0A 00)", "Execute#2> (03 0A 00)"}));
}

}  // namespace
}  // namespace diagtest

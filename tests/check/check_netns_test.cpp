// The whole Check against gateway-sim: the package search, the discovery by a
// real broadcast to 255.255.255.255, the router's version, the wireless
// module's handshake and versions, the rows and the version rule. Runs only
// inside the private network namespace that scripts/netns-run makes (CTest
// starts it so); elsewhere every test fails before anything is sent.
#include "check/check_procedure.h"

#include "check_test_support.h"
#include "common/timing.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using checktest::CProgramFolder;
using checktest::CRecordingList;
using checktest::CRecordingWindow;
using simtest::CSimProcess;

// The same divisor goes to SetWaitDivisor in SetUp and to the simulator's --wait-divisor in
// StartSim, so the Check and gateway-sim shorten their waits by one factor; TearDown sets it back
// to 1.
constexpr uint32_t kDivisor = 5;
// The Check shows this text as the current version of both wireless rows when the simulator runs
// with --in-downloader.
constexpr const char* kForceLoadText = "Can't read in force-load mode";
// These log lines are found in m_strPending by substring search, so they must match the Check's
// text byte for byte.
constexpr const char* kNoValidBinLine = "没有找到至少一个有效的BIN文件";
constexpr const char* kNoRouterLine = "没有检测到路由器";
constexpr const char* kHandshakeLine = "初次和无线模块握手失败";

// The pauses the test's own thread (the Check's) makes, unscaled.
std::mutex g_pauseLock;
// ObservePause fills this under g_pauseLock and Pauses() copies it; SetUp empties it, so a test
// sees only the pauses made since its own SetUp.
std::vector<uint32_t> g_checkPauses;
// SetUp sets this to the thread running the test, which is also the thread CheckDevice runs on;
// pauses made on any other thread are not recorded.
std::thread::id g_checkThread;

void ObservePause(uint32_t ms)
{
    // The thread is compared before the lock is taken, so pauses from other threads never wait on
    // g_pauseLock.
    if (std::this_thread::get_id() != g_checkThread)
        return;
    std::lock_guard<std::mutex> guard(g_pauseLock);
    g_checkPauses.push_back(ms);
}

// What a program folder holds: a package, bytes that are no package, a
// folder or a FIFO.
struct FolderEntry {
    // kind picks the branch in Fill. Only Package entries use type and version; the other kinds
    // are written as {kind, name} and keep IMAGE_UNKNOWN and "".
    enum Kind { Package, Junk, Folder, Fifo } kind;
    const char* name;
    ImageType type = IMAGE_UNKNOWN;
    const char* version = "";
};

// This is shorthand for a package entry, used by every case table below.
FolderEntry Pkg(const char* name, ImageType type, const char* version)
{
    return {FolderEntry::Package, name, type, version};
}

// The rows as CRecordingList::Text writes them.
std::string Row(const char* type, const char* current, const char* upgrade, const char* status, const char* color)
{
    return std::string(type) + "|" + current + "|" + upgrade + "||" + status + "|" + color;
}
constexpr const char* kBoot = "BOOT of router module";
constexpr const char* kApp = "APP of router module";
constexpr const char* kCust = "Customization of router module";
constexpr const char* kFirmware = "Firmware of wireless module";
constexpr const char* kDashboard = "Dashboard of wireless module";
constexpr const char* kWaiting = "Waiting for the upgrade";
constexpr const char* kMismatch = "Version does not match";
// This is the row for a type with no package: empty versions and a gray "Not found".
std::string NotFound(const char* type) { return Row(type, "", "", "Not found", "gray"); }

// Each test gets a fresh engine, recording list, recording window and empty program folder, while
// the simulator is started per case through StartSim.
class CheckNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Failing here ends the test in SetUp, before any broadcast is sent.
        ASSERT_NO_FATAL_FAILURE(simtest::RequirePrivateNamespace());
        ASSERT_FALSE(m_folder.Path().empty());
        // The slots in g_UpgradeItems are global and keep an earlier Check's values, so every test
        // starts from cleared slots.
        checktest::ResetSlots();
        m_engine.m_log.m_bEnabled = 0;  // the lines stay pending for the test to read
        // This must be in place before the Check runs; TearDown restores 1 so that later tests in
        // the process see unscaled waits.
        SetWaitDivisor(kDivisor);
        g_checkThread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> guard(g_pauseLock);
            g_checkPauses.clear();
        }
        // The observer is installed last, after the thread id is set and the list is cleared, so
        // no pause is recorded against a stale thread or a stale list.
        SetSleepObserver(ObservePause);
    }
    void TearDown() override
    {
        // TearDown undoes SetUp, so the global observer, divisor and slots do not carry over into
        // later tests in the same process.
        SetSleepObserver(nullptr);
        SetWaitDivisor(1);
        checktest::ResetSlots();
        // The two logs are printed only when the test failed and a simulator was started.
        if (m_sim && HasFailure())
            std::cerr << "gateway-sim log:\n" << m_sim->Log() << "Check log:\n" << m_engine.m_log.m_strPending;
    }

    // The simulator bound to 0.0.0.0:1280, where the broadcast reaches it,
    // reporting the namespace's own address so that the TCP channel finds it.
    void StartSim(std::vector<std::string> options)
    {
        // The versions these tables were written for; a case's own options
        // come later and win.
        options.insert(options.begin(), {"--bind", "0.0.0.0", "--port", "1280", "--ip", "192.0.2.1",
                                         "--wait-divisor", std::to_string(kDivisor), "--router-version", "2.1.0.15",
                                         "--firmware-version", "1.2.0.7", "--dashboard-version", "3.0.1.2"});
        // Assigning the pointer releases the previous CSimProcess; the looping tests call Stop on
        // it first.
        m_sim = std::make_unique<CSimProcess>(std::move(options), false);
        std::string error;
        // An ASSERT in a void helper returns only from StartSim, so the calling test goes on, and
        // its Check then finds no router.
        ASSERT_TRUE(m_sim->Start(&error)) << error;
    }

    // The function is static so that a case can fill its own temporary CProgramFolder instead of
    // m_folder.
    static void Fill(const CProgramFolder& folder, const std::vector<FolderEntry>& entries)
    {
        for (const FolderEntry& e : entries) {
            switch (e.kind) {
            case FolderEntry::Package: folder.WritePackage(e.name, e.type, e.version); break;
            // Junk is 300 bytes of 0xA5. The package reader refuses such bytes with a unit header
            // CRC error.
            case FolderEntry::Junk: folder.Write(e.name, std::vector<uint8_t>(300, 0xA5)); break;
            case FolderEntry::Folder: folder.MakeFolder(e.name); break;
            case FolderEntry::Fifo: folder.MakeFifo(e.name); break;
            }
        }
    }
    void Fill(const std::vector<FolderEntry>& entries) { Fill(m_folder, entries); }

    // A new CCheckProcedure is built for every run, so runs share only the engine, the list, the
    // window and the global slots.
    bool RunCheck(const CProgramFolder& folder, bool useEmbeddedImages)
    {
        CCheckProcedure check(m_engine, m_list, m_window, useEmbeddedImages, folder.Path());
        return check.CheckDevice();
    }
    bool RunCheck() { return RunCheck(m_folder, false); }

    // The channel is closed, with no reader left.
    bool ChannelClosed() const
    {
        // The two atomics are loaded separately: the state must be CHANNEL_CLOSED and the reader
        // thread pointer must have been cleared.
        return m_engine.m_channel.m_lState.load() == CHANNEL_CLOSED && m_engine.m_channel.m_pReaderThread.load() == nullptr;
    }

    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        // There is one string per row, in row order, so comparing vectors checks the count and the
        // order of rows as well as their text.
        for (size_t row = 0; row < m_list.m_rows.size(); ++row)
            rows.push_back(m_list.Text(static_cast<int>(row)));
        return rows;
    }

    // The commands the simulator saw, by name, in order.
    static std::vector<std::string> Commands(const nlohmann::json& report)
    {
        std::vector<std::string> names;
        // Names keep the report's order and its repeats, so the retries of one command show up as
        // repeated names.
        for (const auto& c : report["commands"])
            names.push_back(c["command"].get<std::string>());
        return names;
    }

    static std::vector<uint32_t> Pauses()
    {
        // The list is copied under the lock, because ObservePause appends under the same lock.
        std::lock_guard<std::mutex> guard(g_pauseLock);
        return g_checkPauses;
    }

    // The log line was written, and only after the message box `id` was shown.
    void ExpectLineAfterBox(const char* line, uint32_t id) const
    {
        // The window was given a pointer to m_strPending. m_logAtWarning[i] is the log as it stood
        // when box i was shown, so the line must appear now and be absent from that snapshot.
        const std::string& log = m_engine.m_log.m_strPending;
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // Every box with this id is checked, not only the first one.
        for (size_t i = 0; i < m_window.m_warnings.size(); ++i) {
            if (m_window.m_warnings[i] == id) {
                EXPECT_EQ(m_window.m_logAtWarning[i].find(line), std::string::npos) << "the line came before the box";
            }
        }
    }

    CUpgradeEngine m_engine;
    CRecordingList m_list;
    // m_engine is declared before m_window, so its m_strPending already exists when the window
    // stores its address.
    CRecordingWindow m_window{&m_engine.m_log.m_strPending};
    CProgramFolder m_folder;
    std::unique_ptr<CSimProcess> m_sim;
};

// ---- The package search ----------------------------------------------------

#ifndef KYX_DEMO_PACKAGES
#define KYX_DEMO_PACKAGES 0
#endif

struct SearchCase {
    const char* name;
    std::vector<FolderEntry> folder;
    bool embedded;  // an embedded image was loaded as the dialog opened
    bool passes;
    // These are the message box ids, in the order the boxes were shown.
    std::vector<uint32_t> warnings;
    const char* logLine;  // the search's line, or nullptr for none
    std::vector<std::string> rows;  // empty: the list stays empty
};

// The router reports 3.1.0.1: its third number 0 accepts every 3.1.x package.
const SearchCase kSearchCases[] = {
    {"embedded packages present: no search at all",
     // A search would fail on the two APP packages, and find the firmware.
     {Pkg("a.bin", IMAGE_APP, "3.1.2.1"), Pkg("b.bin", IMAGE_APP, "3.1.2.2"), Pkg("fw.bin", IMAGE_FIRMWARE, "1.2.3.4")},
     true, true, {}, nullptr,
     {Row(kBoot, "90.90.1.16-demo", "90.90.1.4-demo", kWaiting, "blue"),
      Row(kApp, "90.90.1.16-demo", "90.90.1.17-demo", kWaiting, "blue"),
      Row(kCust, "90.90.1.16-demo", "90.90.1.9-demo", kWaiting, "blue"),
      Row(kFirmware, "90.90.3.6-demo", "90.90.3.7-demo", kWaiting, "blue"),
      Row(kDashboard, "90.90.5.1-demo", "90.90.5.2-demo", kWaiting, "blue")}},
    {"two types",
     {Pkg("boot.bin", IMAGE_BOOT, "3.1.5.1"), Pkg("fw.bin", IMAGE_FIRMWARE, "1.2.3.4")},
     false, true, {}, nullptr,
     {Row(kBoot, "3.1.0.1", "3.1.5.1", kWaiting, "blue"), NotFound(kApp), NotFound(kCust),
      Row(kFirmware, "1.2.0.7", "1.2.3.4", kWaiting, "blue"), NotFound(kDashboard)}},
    {"an invalid file skipped",
     {{FolderEntry::Junk, "junk.bin"}, Pkg("app.bin", IMAGE_APP, "3.1.5.2"), {FolderEntry::Junk, "zz.bin"}},
     false, true, {}, nullptr,
     {NotFound(kBoot), Row(kApp, "3.1.0.1", "3.1.5.2", kWaiting, "blue"), NotFound(kCust), NotFound(kFirmware),
      NotFound(kDashboard)}},
    {"only invalid files", {{FolderEntry::Junk, "junk.bin"}, {FolderEntry::Junk, "other.bin"}},
     false, false, {IDS_NO_VALID_BIN}, kNoValidBinLine, {}},
    {"no *.bin at all, a package under another name",
     {Pkg("app.bin.txt", IMAGE_APP, "3.1.5.2"), Pkg("app.bi", IMAGE_APP, "3.1.5.2"), Pkg("bin", IMAGE_APP, "3.1.5.2")},
     false, false, {IDS_NO_VALID_BIN}, kNoValidBinLine, {}},
    {"two valid files of one type",
     {Pkg("boot.bin", IMAGE_BOOT, "3.1.5.1"), Pkg("dash1.bin", IMAGE_DASHBOARD, "4.0.0.1"),
      Pkg("dash2.bin", IMAGE_DASHBOARD, "4.0.0.2"), Pkg("fw.bin", IMAGE_FIRMWARE, "1.2.3.4")},
     false, false, {IDS_DUPLICATE_BIN}, "Two package files of one type (Dashboard of wireless module): ", {}},
    {"*.BIN in capitals",
     {Pkg("CUST.BIN", IMAGE_CUSTOMIZATION, "3.1.5.3"), Pkg("Dash.Bin", IMAGE_DASHBOARD, "4.0.0.1")},
     false, true, {}, nullptr,
     {NotFound(kBoot), NotFound(kApp), Row(kCust, "3.1.0.1", "3.1.5.3", kWaiting, "blue"), NotFound(kFirmware),
      Row(kDashboard, "3.0.1.2", "4.0.0.1", kWaiting, "blue")}},
    {"a folder and a FIFO named *.bin beside a package",
     {{FolderEntry::Folder, "x.bin"}, {FolderEntry::Fifo, "y.bin"}, Pkg("app.bin", IMAGE_APP, "3.1.5.2")},
     false, true, {}, nullptr,
     {NotFound(kBoot), Row(kApp, "3.1.0.1", "3.1.5.2", kWaiting, "blue"), NotFound(kCust), NotFound(kFirmware),
      NotFound(kDashboard)}},
    {"only a folder and a FIFO named *.bin", {{FolderEntry::Folder, "x.bin"}, {FolderEntry::Fifo, "y.BIN"}},
     false, false, {IDS_NO_VALID_BIN}, kNoValidBinLine, {}},
};

TEST_F(CheckNetns, FindPackageFilesByProgramFolder)
{
    // Each case resets the slots and uses its own folder and simulator, so no case sees another
    // case's packages.
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.name);
        checktest::ResetSlots();
        // Cases with embedded images run only in builds that define KYX_DEMO_PACKAGES as nonzero.
        if (c.embedded && !KYX_DEMO_PACKAGES)
            continue;  // the rows expected are those of the demo packages
        if (c.embedded) {
            // The images are loaded after ResetSlots, so they are in the slots when the Check
            // starts, as when the dialog opens.
            ASSERT_TRUE(LoadEmbeddedImages());
        }
        const CProgramFolder folder;
        ASSERT_FALSE(folder.Path().empty());
        Fill(folder, c.folder);
        // The fixture's log and window persist across loop iterations, so each case clears them
        // itself.
        m_engine.m_log.m_strPending.clear();
        m_window.m_warnings.clear();
        m_window.m_logAtWarning.clear();
        if (c.embedded) {
            // The demo packages, against the versions the simulator reports by default.
            StartSim({"--router-version", "90.90.1.16-demo", "--firmware-version", "90.90.3.6-demo",
                      "--dashboard-version", "90.90.5.1-demo"});
        } else {
            StartSim({"--router-version", "3.1.0.1"});
        }

        EXPECT_EQ(RunCheck(folder, c.embedded), c.passes);
        // Each Check empties the list exactly once, whether it passes or fails; the counter is
        // reset for the next case.
        EXPECT_EQ(m_list.m_nDeletes, 1);
        m_list.m_nDeletes = 0;
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(m_window.m_warnings, c.warnings);
        const std::string& log = m_engine.m_log.m_strPending;
        if (c.logLine) {
            ASSERT_FALSE(c.warnings.empty());
            ExpectLineAfterBox(c.logLine, c.warnings.front());
        } else if (!c.passes) {
            EXPECT_EQ(log, "") << "no line of its own";
        } else {
            EXPECT_EQ(log.find(kNoValidBinLine), std::string::npos) << log;
        }
        // A failed search ends the Check before the discovery.
        const auto report = m_sim->Stop();
        const std::vector<std::string> commands = Commands(report);
        // The search runs before discovery, so a passing case sends exactly one discover and a
        // failing one sends none.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "discover"), c.passes ? 1 : 0);
        // With embedded images the first three rows stay bound to their embedded resource ids,
        // because no folder file replaced them.
        for (int row = 0; c.embedded && row < 3; ++row) {
            EXPECT_EQ(g_UpgradeItems[row].m_binFile.m_nResId, g_EmbeddedImageIds[row]) << "row " << row;
        }
    }
}

// ---- The router and the wireless module ------------------------------------

TEST_F(CheckNetns, TheRoutersVersionFillsRows0To2OrEmptiesThem)
{
    const struct {
        const char* routerVersion;
        const char* current;  // what rows 0 to 2 show
        const char* status;
        const char* color;
        bool passes;
    } cases[] = {
        {"2.1.0.15", "2.1.0.15", kWaiting, "blue", true},
        {"V2.1.0.15", "", kWaiting, "blue", true},     // no version text: emptied, and the rule passes
        {"2.1.0", "", kWaiting, "blue", true},
        {"2.2.0.1", "2.2.0.1", kMismatch, "red", false},  // another version line fails the Check
    };
    Fill({Pkg("boot.bin", IMAGE_BOOT, "2.1.3.1"), Pkg("app.bin", IMAGE_APP, "2.1.3.2"),
          Pkg("cust.bin", IMAGE_CUSTOMIZATION, "2.1.3.3")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routerVersion);
        for (int row = 0; row < 3; ++row)
            g_UpgradeItems[row].m_strCurVersion = "1.1.1.1";  // from an earlier Check
        StartSim({"--router-version", c.routerVersion, "--mac", "02-00-00-00-12-34"});
        EXPECT_EQ(RunCheck(), c.passes);
        EXPECT_EQ(Rows(), (std::vector<std::string>{Row(kBoot, c.current, "2.1.3.1", c.status, c.color),
                                                    Row(kApp, c.current, "2.1.3.2", c.status, c.color),
                                                    Row(kCust, c.current, "2.1.3.3", c.status, c.color),
                                                    NotFound(kFirmware), NotFound(kDashboard)}));
        // The address comes from --ip in StartSim, and the MAC from this case's --mac.
        EXPECT_EQ(m_engine.m_RouterIp.Format(), "192.0.2.1");
        EXPECT_EQ(m_engine.m_RouterMac.Format(), "02-00-00-00-12-34");
        EXPECT_TRUE(m_window.m_warnings.empty());
        EXPECT_EQ(m_window.m_nLayouts, 1);
        m_window.m_nLayouts = 0;
        m_sim->Stop();
    }
}

TEST_F(CheckNetns, TheWirelessVersionsAndTheirFailures)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* firmware;   // current version of row 3
        const char* dashboard;  // of row 4
        std::vector<uint32_t> warnings;
        const char* logLine;
        std::vector<std::string> commands;  // what reached the simulator
        bool connected;
    } cases[] = {
        {"both versions read", {}, "1.2.0.7", "3.0.1.2", {}, nullptr,
         {"discover", "handshake", "board-version", "iso-version"}, true},
        {"no dashboard version", {"--no-dashboard-version"}, "1.2.0.7", "No version", {}, nullptr,
         {"discover", "handshake", "board-version", "iso-version"}, true},
        {"a query that fails", {"--no-answer", "board-version"}, "Failed to read", "3.0.1.2", {},
         "DIAG_QueryBoardVersion: Write or Read Fail",
         {"discover", "handshake", "board-version", "board-version", "board-version", "board-version",
          "board-version", "iso-version"},
         true},
        {"the module in its downloader", {"--in-downloader"}, kForceLoadText, kForceLoadText, {}, nullptr,
         {"discover", "handshake"}, true},
        {"a failed handshake", {"--handshake-status", "3"}, "", "", {}, kHandshakeLine, {"discover", "handshake"},
         true},
        {"a refused connection", {"--no-tcp"}, "", "", {IDS_TCP_CONNECT_FAILED}, nullptr, {"discover"}, false},
    };
    // The firmware 1.2.0.7 accepts any 1.2.x package; the dashboard row is
    // accepted whatever its versions.
    Fill({Pkg("app.bin", IMAGE_APP, "2.1.3.2"), Pkg("fw.bin", IMAGE_FIRMWARE, "1.2.9.9"),
          Pkg("dash.bin", IMAGE_DASHBOARD, "7.7.7.7")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.m_log.m_strPending.clear();
        m_window.m_warnings.clear();
        StartSim(c.options);
        // Any version that cannot be read leaves a text in its row, and the Check still passes.
        EXPECT_TRUE(RunCheck()) << "every failure here lets the Check go on";
        EXPECT_EQ(Rows(), (std::vector<std::string>{
                              NotFound(kBoot), Row(kApp, "2.1.0.15", "2.1.3.2", kWaiting, "blue"), NotFound(kCust),
                              Row(kFirmware, c.firmware, "1.2.9.9", kWaiting, "blue"),
                              Row(kDashboard, c.dashboard, "7.7.7.7", kWaiting, "blue")}));
        EXPECT_EQ(m_window.m_warnings, c.warnings);
        const std::string& log = m_engine.m_log.m_strPending;
        if (c.logLine) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        }
        // The handshake line appears only in the failed-handshake case. Comparing pointers works
        // because that case stores the same kHandshakeLine pointer.
        EXPECT_EQ(log.find(kHandshakeLine) != std::string::npos, c.logLine == kHandshakeLine) << log;
        // The channel is closed again on every path.
        EXPECT_TRUE(ChannelClosed());
        const auto report = m_sim->Stop();
        EXPECT_EQ(Commands(report), c.commands);
        // One connection when the handshake was tried, none otherwise.
        int opened = 0;
        for (const auto& event : report["connections"])
            opened += event["event"].get<std::string>().find(" opened") != std::string::npos;
        // A refused connection opens nothing and shows IDS_TCP_CONNECT_FAILED, yet the Check still
        // passes; every other case opens exactly one connection.
        EXPECT_EQ(opened, c.connected ? 1 : 0) << report["connections"].dump();
    }
}

TEST_F(CheckNetns, InItsDownloaderBothWirelessRowsGetTheTextWithAPackageOrNot)
{
    Fill({Pkg("fw.bin", IMAGE_FIRMWARE, "1.2.9.9")});
    StartSim({"--in-downloader"});
    EXPECT_TRUE(RunCheck());
    EXPECT_EQ(Rows(), (std::vector<std::string>{NotFound(kBoot), NotFound(kApp), NotFound(kCust),
                                                Row(kFirmware, kForceLoadText, "1.2.9.9", kWaiting, "blue"),
                                                NotFound(kDashboard)}));
    // The dashboard slot gets the text too, although its row shows "Not found" for want of a
    // package.
    EXPECT_EQ(g_UpgradeItems[IMAGE_DASHBOARD].m_strCurVersion, kForceLoadText);
    EXPECT_EQ(m_engine.m_bInDownloader, 1);
    // In the downloader, no version query follows the handshake.
    EXPECT_EQ(Commands(m_sim->Stop()), (std::vector<std::string>{"discover", "handshake"}));
}

TEST_F(CheckNetns, NoWirelessPackageMeansNoConnection)
{
    Fill({Pkg("boot.bin", IMAGE_BOOT, "2.1.3.1")});
    // Stale values show that the Check empties both wireless versions even when it does not
    // connect.
    g_UpgradeItems[IMAGE_FIRMWARE].m_strCurVersion = "1.2.0.7";  // from an earlier Check
    g_UpgradeItems[IMAGE_DASHBOARD].m_strCurVersion = "3.0.1.2";
    StartSim({});
    EXPECT_TRUE(RunCheck());
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row(kBoot, "2.1.0.15", "2.1.3.1", kWaiting, "blue"), NotFound(kApp),
                                                NotFound(kCust), NotFound(kFirmware), NotFound(kDashboard)}));
    EXPECT_EQ(g_UpgradeItems[IMAGE_FIRMWARE].m_strCurVersion, "");
    EXPECT_EQ(g_UpgradeItems[IMAGE_DASHBOARD].m_strCurVersion, "");
    const auto report = m_sim->Stop();
    // With no wireless package, only discovery reaches the simulator and no TCP connection is
    // made.
    EXPECT_EQ(Commands(report), std::vector<std::string>{"discover"});
    EXPECT_TRUE(report["connections"].empty()) << report["connections"].dump();
}

TEST_F(CheckNetns, ARouterThatAnswersOnlyTheThirdDiscovery)
{
    Fill({Pkg("app.bin", IMAGE_APP, "2.1.3.2")});
    // --no-echo 1,2 leaves the first two discoveries unanswered, so the third one finds the
    // router.
    StartSim({"--no-echo", "1,2"});
    EXPECT_TRUE(RunCheck());
    EXPECT_EQ(Rows(), (std::vector<std::string>{NotFound(kBoot), Row(kApp, "2.1.0.15", "2.1.3.2", kWaiting, "blue"),
                                                NotFound(kCust), NotFound(kFirmware), NotFound(kDashboard)}));
    EXPECT_TRUE(m_window.m_warnings.empty());
    // Two failed attempts, each followed by its pause.
    EXPECT_EQ(Pauses(), (std::vector<uint32_t>{100, 100}));
    const auto report = m_sim->Stop();
    EXPECT_EQ(Commands(report), (std::vector<std::string>{"discover", "discover", "discover"}));
    EXPECT_EQ(report["commands"][0]["reply"], "none");
    EXPECT_EQ(report["commands"][1]["reply"], "none");
}

TEST_F(CheckNetns, NoRouter)
{
    Fill({Pkg("app.bin", IMAGE_APP, "2.1.3.2"), Pkg("fw.bin", IMAGE_FIRMWARE, "1.2.9.9")});
    // What an earlier Check found stays.
    CMacAddress mac;
    // These values stand for what an earlier Check found; a failed discovery must leave them and
    // the APP version untouched.
    mac.m_octets = {0x02, 0, 0, 0, 0, 0x99};
    CIpAddress ip;
    ip.m_octets = {192, 0, 2, 77};
    m_engine.m_RouterMac = mac;
    m_engine.m_RouterIp = ip;
    g_UpgradeItems[IMAGE_APP].m_strCurVersion = "2.1.0.14";
    StartSim({"--no-echo", "1"});

    EXPECT_FALSE(RunCheck());
    EXPECT_EQ(m_list.m_nDeletes, 1);
    // The list is emptied once and gets no rows.
    EXPECT_TRUE(m_list.m_rows.empty());
    EXPECT_EQ(m_window.m_warnings, std::vector<uint32_t>{IDS_NO_ROUTER});
    // This also checks the text of the box's string resource.
    EXPECT_EQ(LoadString(IDS_NO_ROUTER), "No router is detected");
    ExpectLineAfterBox(kNoRouterLine, IDS_NO_ROUTER);
    // Unlike a version mismatch, a missing router ends the Check before the list is laid out.
    EXPECT_EQ(m_window.m_nLayouts, 0);
    EXPECT_EQ(m_engine.m_RouterMac, mac);
    EXPECT_EQ(m_engine.m_RouterIp, ip);
    EXPECT_EQ(g_UpgradeItems[IMAGE_APP].m_strCurVersion, "2.1.0.14");
    // All three attempts fail, and each one, including the last, is followed by a 100 ms pause.
    EXPECT_EQ(Pauses(), (std::vector<uint32_t>{100, 100, 100}));
    const auto report = m_sim->Stop();
    EXPECT_EQ(Commands(report), (std::vector<std::string>{"discover", "discover", "discover"}));
    EXPECT_TRUE(report["connections"].empty());
}

}  // namespace

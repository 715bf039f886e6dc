#pragma once
// Shared by the engine's tests: a list that records what the engine writes
// into its rows, a window that counts the notes it is posted, the module
// slots reset between tests, packages made with the package writer, and the
// log's lines read back from its file.

#include "common/window_hooks.h"
#include "engine/upgrade_notify.h"
#include "packages/package_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CUpgradeEngine;

#include "scripted_peer.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

inline constexpr int kRows = 5;
inline constexpr int kColumns = 5;

// One Status text as the row showed it, with the row's colour at that moment.
struct StatusEntry {
    std::string text;
    COLORREF color = 0;
};

// What one row of the recording list went through.
struct RowRecord {
    std::array<std::string, kColumns> cells;
    COLORREF color = 0;
    std::vector<StatusEntry> statuses;  // every write of column 4, in order
    std::vector<std::string> percents;  // every write of column 3, in order
    int writes = 0;                     // every call that changed the row
};

// The list of the main window as the engine sees it: five rows, five
// columns, a column width per column and a text width of kCharWidth pixels
// per byte. Calls for a row that does not exist change nothing and return
// false, as the list control does. Safe to use from the worker thread.
class CRecordingList : public IStatusList {
public:
    static constexpr int kCharWidth = 7;

    CRecordingList();

    bool SetItemData(int row, COLORREF color) override;
    bool SetItemText(int row, int column, const std::string& text) override;
    int GetColumnWidth(int column) override;
    int GetStringWidth(const std::string& text) override;
    bool SetColumnWidth(int column, int width) override;
    bool DeleteAllItems() override;
    int InsertItem(int row, const std::string& text) override;
    COLORREF GetGrayTextColor() override;

    // Called on the writing thread after each cell write (row, column, text),
    // outside the list's lock: tests act at a chosen point of a run.
    void SetTextHook(std::function<void(int, int, const std::string&)> hook);

    RowRecord Row(int row) const;
    // Every width the Status column was given, in order.
    std::vector<int> StatusWidths() const;
    int ColumnWidth(int column) const;
    // Calls that named a row that does not exist.
    int RejectedCalls() const;

private:
    mutable std::mutex m_lock;
    std::array<RowRecord, kRows> m_rows;
    std::array<int, kColumns> m_widths{};
    std::vector<int> m_statusWidths;
    int m_nRejected = 0;
    std::function<void(int, int, const std::string&)> m_hook;
};

// The main window as the worker reaches it: counts the notes, and takes a
// snapshot of the engine's busy state when the end of a run is posted.
class CRecordingNotifier : public IUpgradeNotifier {
public:
    void PostUpgradeNotify(uint32_t code) override;

    // Engine whose m_nState is read at each post (may be null).
    void Watch(const CUpgradeEngine* engine) { m_pEngine = engine; }
    // Waits (at most timeoutMs) until NOTIFY_UPGRADE_DONE has been posted
    // `runs` times.
    bool WaitDone(uint32_t timeoutMs, size_t runs = 1);
    std::vector<uint32_t> Codes() const;
    // The engine's m_nState when NOTIFY_UPGRADE_DONE was posted (-1: not yet).
    int StateAtDone() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<uint32_t> m_codes;
    int m_nStateAtDone = -1;
    std::atomic<const CUpgradeEngine*> m_pEngine{nullptr};
};

// Every pause (SleepMs) and every scaled wait (ScaleWait: the time-outs and
// limits) asked for on the thread that made the recorder, unscaled and in
// order, through the timing seam; the action, when set, runs at each on that
// thread before the pause or wait begins. One recorder at a time.
class CWaitRecorder {
public:
    enum class Kind { Pause, Wait };
    struct Event {
        Kind kind;
        uint32_t ms;
    };

    CWaitRecorder();
    ~CWaitRecorder();
    CWaitRecorder(const CWaitRecorder&) = delete;
    CWaitRecorder& operator=(const CWaitRecorder&) = delete;

    // Set before the step under test runs.
    void SetAction(std::function<void(const Event&)> action);
    void Clear();
    std::vector<uint32_t> Pauses() const;
    std::vector<uint32_t> Waits() const;

    // Called through the timing seam.
    void Record(Kind kind, uint32_t ms);

private:
    std::vector<uint32_t> Lengths(Kind kind) const;

    const std::thread::id m_thread = std::this_thread::get_id();
    mutable std::mutex m_lock;
    std::vector<Event> m_events;
    std::function<void(const Event&)> m_action;
};

// Empties the five module slots: no package, versions not checked.
void ResetUpgradeSlots();

// The load addresses, data and unlock code of a wireless package made with
// the writer, and the package's bytes (kept alive for LoadFromMemory).
struct WirelessPackage {
    uint32_t fileKind = FILE_KIND_FIRMWARE;
    std::vector<UnitSpec> units;
    Bytes bytes;
};

// The unlock code of the test packages, and its text for gateway-sim.
inline constexpr std::array<uint8_t, 8> kUnlockCode = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
inline constexpr const char* kUnlockCodeHex = "1032547698BADCFE";

// Firmware: units of 9192 bytes (blocks of 4096, 4096, 1000), none, and
// 3000 bytes, each at its own load address with a gap before the next.
WirelessPackage MakeFirmwarePackage();
// Dashboard: units of 6096 bytes (4096, 2000), none, and 8292 bytes (4096,
// 4096, 100).
WirelessPackage MakeDashboardPackage();
// A wireless package of the given units (address, length), data seeded by `seed`.
WirelessPackage MakeWirelessPackage(uint32_t fileKind, const std::vector<std::pair<uint32_t, uint32_t>>& units,
                                    uint64_t seed);

// Loads the package into slot `row` (3 or 4) as the resource of that slot
// would be (a unit without data is allowed there) and schedules the row.
void LoadWirelessSlot(int row, const WirelessPackage& package);
// Loads the embedded router image of slot `row` (0-2) and schedules the row.
void LoadEmbeddedRouterSlot(int row);
// Loads the package file `path` into slot `row` and schedules the row.
bool LoadFileSlot(int row, const std::string& path);

// A router package of `units` units of `length` seeded bytes each, with
// `type`'s kind bits, as a file's bytes.
Bytes MakeRouterPackage(ImageType type, uint32_t length, size_t units, uint64_t seed);

bool WriteFile(const std::string& path, const Bytes& bytes);
std::string ReadFile(const std::string& path);

// The data bytes of unit `unit` of slot `row`'s loaded package.
Bytes SlotUnitData(int row, size_t unit);

// The messages of a log text, time stamps and CR LF checked and removed.
using diagtest::LogMessages;

// A regular expression that matches `text` literally.
std::string Literal(const std::string& text);

// Compares lines with regular expressions, one each, in order; the message
// lists both sides where they part.
::testing::AssertionResult LinesMatch(const std::vector<std::string>& actual,
                                      const std::vector<std::string>& patterns);

// A TCP port on 127.0.0.1 on which nothing listens (held bound, not
// listening, for the object's life): a connection to it is refused.
class CClosedPort {
public:
    CClosedPort();
    ~CClosedPort();
    CClosedPort(const CClosedPort&) = delete;
    CClosedPort& operator=(const CClosedPort&) = delete;
    uint16_t Port() const { return m_nPort; }

private:
    int m_fd = -1;
    uint16_t m_nPort = 0;
};

// A private folder for the test's files, removed with the object.
class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

}  // namespace enginetest

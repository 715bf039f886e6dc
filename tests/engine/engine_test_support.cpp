/*
 * These are test doubles and fixtures for the upgrade engine tests. CRecordingList stands in for a
 * list control and keeps every cell write per row. CRecordingNotifier collects notify codes and
 * lets a test wait for completed runs, and CWaitRecorder captures sleeps and waits through global
 * observers. The free functions reset and fill the global upgrade slots from built packages, read
 * and write files, and turn log text into regex patterns and compare line lists. CClosedPort and
 * CTempFolder supply a loopback port with no listener and a temporary folder that is removed with
 * its object.
 */
#include "engine_test_support.h"

#include "common/timing.h"
#include "engine/upgrade_engine.h"
#include "packages/upgrade_item.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace enginetest {

// ---- CRecordingList -------------------------------------------------------------

CRecordingList::CRecordingList() { m_widths.fill(100); }

// An out-of-range row is counted in m_nRejected rather than failing at once, so a test can check
// afterwards through RejectedCalls that none happened.
bool CRecordingList::SetItemData(int row, COLORREF color)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (row < 0 || row >= kRows) {
        ++m_nRejected;
        return false;
    }
    m_rows[static_cast<size_t>(row)].color = color;
    ++m_rows[static_cast<size_t>(row)].writes;
    return true;
}

// A write to the status column is stored with the row's color at that moment, so a color set
// earlier through SetItemData is paired with the text that follows it. The hook is copied under
// the lock and called after the lock is released, so it may call back into the list without
// deadlocking on m_lock.
bool CRecordingList::SetItemText(int row, int column, const std::string& text)
{
    std::function<void(int, int, const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (row < 0 || row >= kRows || column < 0 || column >= kColumns) {
            ++m_nRejected;
            return false;
        }
        RowRecord& r = m_rows[static_cast<size_t>(row)];
        r.cells[static_cast<size_t>(column)] = text;
        ++r.writes;
        if (column == COLUMN_STATUS)
            r.statuses.push_back({text, r.color});
        else if (column == COLUMN_PERCENT)
            r.percents.push_back(text);
        hook = m_hook;
    }
    if (hook)
        hook(row, column, text);
    return true;
}

// An out-of-range column reads as width 0. Widths start at 100 from the constructor.
int CRecordingList::GetColumnWidth(int column)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return column >= 0 && column < kColumns ? m_widths[static_cast<size_t>(column)] : 0;
}

// The width is the byte count times kCharWidth, so each byte of a multibyte UTF-8 character is
// counted.
int CRecordingList::GetStringWidth(const std::string& text) { return static_cast<int>(text.size()) * kCharWidth; }

// Every width set on the status column is appended, so a test sees each resize in order, not only
// the last one.
bool CRecordingList::SetColumnWidth(int column, int width)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (column < 0 || column >= kColumns)
        return false;
    m_widths[static_cast<size_t>(column)] = width;
    if (column == COLUMN_STATUS)
        m_statusWidths.push_back(width);
    return true;
}

// This clears every row record, including its status and percent histories. The widths, the
// rejected count and the status-width history are kept.
bool CRecordingList::DeleteAllItems()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_rows = {};
    return true;
}

// Only column 0 is written, and writes is not incremented.
int CRecordingList::InsertItem(int row, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (row < 0 || row >= kRows)
        return -1;
    m_rows[static_cast<size_t>(row)].cells[0] = text;
    return row;
}

COLORREF CRecordingList::GetGrayTextColor() { return RGB(128, 128, 128); }

void CRecordingList::SetTextHook(std::function<void(int, int, const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
}

// at() throws std::out_of_range for a row outside the table, unlike the setters, which count a
// rejection instead.
RowRecord CRecordingList::Row(int row) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rows.at(static_cast<size_t>(row));
}

std::vector<int> CRecordingList::StatusWidths() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_statusWidths;
}

int CRecordingList::ColumnWidth(int column) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_widths.at(static_cast<size_t>(column));
}

int CRecordingList::RejectedCalls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nRejected;
}

// ---- CRecordingNotifier -----------------------------------------------------------

void CRecordingNotifier::PostUpgradeNotify(uint32_t code)
{
    // The engine pointer is read before the lock is taken. A done code records the engine's state
    // only while m_nStateAtDone is negative. With no engine it stores -1, so a later done can
    // still record a state.
    const CUpgradeEngine* engine = m_pEngine.load();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_codes.push_back(code);
        if (code == NOTIFY_UPGRADE_DONE && m_nStateAtDone < 0)
            m_nStateAtDone = engine ? engine->m_nState.load() : -1;
    }
    m_cond.notify_all();
}

// The wait lasts until the number of done codes reaches runs, so a test of several runs waits for
// all of them. It returns false on timeout.
bool CRecordingNotifier::WaitDone(uint32_t timeoutMs, size_t runs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, runs] {
        return static_cast<size_t>(std::count(m_codes.begin(), m_codes.end(), uint32_t{NOTIFY_UPGRADE_DONE})) >=
               runs;
    });
}

std::vector<uint32_t> CRecordingNotifier::Codes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_codes;
}

int CRecordingNotifier::StateAtDone() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nStateAtDone;
}

// ---- CWaitRecorder ------------------------------------------------------------------

namespace {

// The observers are plain function pointers, so they find the recorder through this global. Only
// one recorder can be active at a time.
std::atomic<CWaitRecorder*> g_recorder{nullptr};

void RecordPause(uint32_t ms)
{
    if (CWaitRecorder* recorder = g_recorder.load())
        recorder->Record(CWaitRecorder::Kind::Pause, ms);
}

void RecordWait(uint32_t ms)
{
    if (CWaitRecorder* recorder = g_recorder.load())
        recorder->Record(CWaitRecorder::Kind::Wait, ms);
}

}  // namespace

// The recorder registers itself before installing the observers, so the first sleep already
// reaches it. The destructor clears the pointer before removing the observers.
CWaitRecorder::CWaitRecorder()
{
    g_recorder.store(this);
    SetSleepObserver(&RecordPause);
    SetWaitObserver(&RecordWait);
}

CWaitRecorder::~CWaitRecorder()
{
    g_recorder.store(nullptr);
    SetSleepObserver(nullptr);
    SetWaitObserver(nullptr);
}

void CWaitRecorder::SetAction(std::function<void(const Event&)> action)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_action = std::move(action);
}

void CWaitRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.clear();
}

std::vector<uint32_t> CWaitRecorder::Pauses() const { return Lengths(Kind::Pause); }

std::vector<uint32_t> CWaitRecorder::Waits() const { return Lengths(Kind::Wait); }

// The lengths of the given kind are returned in the order they were recorded.
std::vector<uint32_t> CWaitRecorder::Lengths(Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<uint32_t> out;
    for (const Event& e : m_events)
        if (e.kind == kind)
            out.push_back(e.ms);
    return out;
}

// Only events from the thread in m_thread are kept. The action is copied under the lock and run
// outside it, so it may call Pauses, Clear or SetAction without deadlocking.
void CWaitRecorder::Record(Kind kind, uint32_t ms)
{
    if (std::this_thread::get_id() != m_thread)
        return;
    std::function<void(const Event&)> action;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back({kind, ms});
        action = m_action;
    }
    if (action)
        action({kind, ms});
}

// ---- Slots and packages -------------------------------------------------------

void ResetUpgradeSlots()
{
    // Each slot's validity, file, path, resource id, version flag and current version are cleared,
    // so a test starts with no slot loaded.
    for (CUpgradeItem& item : g_UpgradeItems) {
        item.m_binFile.m_bValid = 0;
        item.m_binFile.Close();
        item.m_binFile.m_strPath.clear();
        item.m_binFile.m_nResId = 0;
        item.m_bVersionOk = 0;
        item.m_strCurVersion.clear();
    }
}

// Unit i is seeded with seed + i, so no two units share data. A BuildPackage failure fails the
// test, but the package is still returned.
WirelessPackage MakeWirelessPackage(uint32_t fileKind, const std::vector<std::pair<uint32_t, uint32_t>>& units,
                                    uint64_t seed)
{
    WirelessPackage package;
    package.fileKind = fileKind;
    PackageSpec spec;
    spec.dwFileKind = fileKind;
    spec.strVersion = fileKind == FILE_KIND_DASHBOARD ? "DB 3.0.2.0" : "FW 1.2.1.0";
    for (size_t i = 0; i < units.size(); ++i) {
        UnitSpec unit;
        unit.dwMagic = UNIT_MAGIC_WIRELESS;
        unit.dwLoadAddress = units[i].first;
        unit.dwBlockSize = DEFAULT_BLOCK_SIZE;
        unit.data = MakeSeededData(units[i].second, seed + i);
        unit.abUnlockCode = kUnlockCode;
        spec.units.push_back(std::move(unit));
    }
    std::string error;
    EXPECT_TRUE(BuildPackage(spec, package.bytes, error)) << error;
    package.units = spec.units;
    return package;
}

WirelessPackage MakeFirmwarePackage()
{
    // The middle unit has no data, and the other two units differ in size.
    return MakeWirelessPackage(FILE_KIND_FIRMWARE, {{0x00100000, 9192}, {0x00180000, 0}, {0x00200000, 3000}}, 300);
}

WirelessPackage MakeDashboardPackage()
{
    return MakeWirelessPackage(FILE_KIND_DASHBOARD, {{0x00300000, 6096}, {0x00380000, 0}, {0x00400000, 8292}}, 400);
}

// An ASSERT failure in a void helper returns only from this helper. The failure message names the
// package fault.
void LoadWirelessSlot(int row, const WirelessPackage& package)
{
    CUpgradeItem& item = g_UpgradeItems.at(static_cast<size_t>(row));
    ASSERT_TRUE(item.m_binFile.LoadFromMemory(g_EmbeddedImageIds.at(static_cast<size_t>(row)), package.bytes.data(),
                                              static_cast<uint32_t>(package.bytes.size())))
        << PackageFaultText(item.m_binFile.m_nFault);
    item.m_bVersionOk = 1;
}

void LoadEmbeddedRouterSlot(int row)
{
    CUpgradeItem& item = g_UpgradeItems.at(static_cast<size_t>(row));
    ASSERT_TRUE(item.m_binFile.LoadFromResource(g_EmbeddedImageIds.at(static_cast<size_t>(row))));
    item.m_bVersionOk = 1;
}

// Validity and the resource id are cleared so that Load reads from path. On failure the version
// flag is left as it was.
bool LoadFileSlot(int row, const std::string& path)
{
    CUpgradeItem& item = g_UpgradeItems.at(static_cast<size_t>(row));
    item.m_binFile.m_bValid = 0;
    item.m_binFile.m_nResId = 0;
    item.m_binFile.m_strPath = path;
    if (!item.m_binFile.Load())
        return false;
    item.m_bVersionOk = 1;
    return true;
}

// All units have the same length and differ only by seed. SetRouterKind marks each unit's data
// with the given image type.
Bytes MakeRouterPackage(ImageType type, uint32_t length, size_t units, uint64_t seed)
{
    PackageSpec spec;
    spec.dwFileKind = FILE_KIND_ROUTER;
    spec.strVersion = "3.1.2.20";
    for (size_t i = 0; i < units; ++i) {
        UnitSpec unit;
        unit.dwMagic = UNIT_MAGIC_ROUTER;
        unit.dwBlockSize = DEFAULT_BLOCK_SIZE;
        unit.data = MakeSeededData(length, seed + i);
        SetRouterKind(unit.data, type);
        spec.units.push_back(std::move(unit));
    }
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(BuildPackage(spec, bytes, error)) << error;
    return bytes;
}

// The result is the stream state after the write, which is false if the open or the write failed.
bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The unit's bytes are copied out of the loaded data by its extent. at() throws for a slot or unit
// that does not exist.
Bytes SlotUnitData(int row, size_t unit)
{
    const CBinFile& file = g_UpgradeItems.at(static_cast<size_t>(row)).m_binFile;
    const UnitExtent& extent = file.m_extents.at(unit);
    return Bytes(file.m_pData + extent.nOffset, file.m_pData + extent.nOffset + extent.nLength);
}

// ---- Log lines ----------------------------------------------------------------------


std::string Literal(const std::string& text)
{
    // Regex metacharacters are escaped so the text matches only itself in a LinesMatch pattern.
    // For example, "a.b(1)" becomes "a\.b\(1\)".
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string out;
    for (const char c : text) {
        if (special.find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

::testing::AssertionResult LinesMatch(const std::vector<std::string>& actual, const std::vector<std::string>& patterns)
{
    // first is the first index where a line fails its pattern. If every common line matches but
    // the counts differ, first is the shorter length. For example, three lines against two
    // matching patterns fail at index 2, shown with "(none)" for the missing pattern.
    const size_t common = std::min(actual.size(), patterns.size());
    size_t first = common;
    for (size_t i = 0; i < common; ++i) {
        // Each pattern is compiled on use, so an invalid pattern throws std::regex_error.
        if (!std::regex_match(actual[i], std::regex(patterns[i]))) {
            first = i;
            break;
        }
    }
    if (first == common && actual.size() == patterns.size())
        return ::testing::AssertionSuccess();
    std::ostringstream message;
    message << "lines part at index " << first << " (" << actual.size() << " lines, " << patterns.size()
            << " expected)\n";
    for (size_t i = 0; i < std::max(actual.size(), patterns.size()); ++i) {
        message << (i == first ? ">> " : "   ") << i << ": "
                << (i < actual.size() ? "\"" + actual[i] + "\"" : std::string("(none)")) << "   ~   "
                << (i < patterns.size() ? patterns[i] : std::string("(none)")) << "\n";
    }
    return ::testing::AssertionFailure() << message.str();
}

// ---- Helpers of the environment ---------------------------------------------------------

CClosedPort::CClosedPort()
{
    // The socket is bound but never listens, so a connection to this port is refused. Holding the
    // socket keeps the port from being handed out again. If the bind fails, m_nPort keeps its
    // initial value.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        m_nPort = ntohs(address.sin_port);
}

CClosedPort::~CClosedPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// TMPDIR is used when it is set and not empty. mkdtemp replaces the XXXXXX in place. If it fails,
// m_strPath stays empty and the destructor removes nothing.
CTempFolder::CTempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kyx-engine-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        m_strPath = pattern;
}

// The error_code overload keeps remove_all from throwing inside the destructor.
CTempFolder::~CTempFolder()
{
    if (!m_strPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_strPath, ignored);
    }
}

}  // namespace enginetest

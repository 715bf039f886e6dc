#include "check/check_procedure.h"

#include "check/module_directory.h"
#include "check/version_rules.h"
#include "common/text_codec.h"
#include "common/timing.h"
#include "common/upgrade_log.h"
#include "resources/string_table.h"
#include "transport/router_udp_client.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Shown as the current version of both wireless rows while the module is in
// its downloader: no version can be read there.
constexpr const char* kForceLoadText = "Can't read in force-load mode";

constexpr int kDiscoveryAttempts = 3;
constexpr uint32_t kDiscoveryPauseMs = 100;

constexpr int kFirmwareRow = IMAGE_FIRMWARE;
constexpr int kDashboardRow = IMAGE_DASHBOARD;

bool HasPackage(int row) { return g_UpgradeItems[row].m_binFile.m_bValid != 0; }

// "*.bin" as the Windows file search matches it: the name ends in ".bin" in
// any case.
bool IsPackageName(const char* name)
{
    const std::string text(name);
    if (text.size() < 4)
        return false;
    const char* ext = ".bin";
    for (size_t i = 0; i < 4; ++i) {
        char c = text[text.size() - 4 + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i])
            return false;
    }
    return true;
}

// The names in `folder` that match *.bin, in the order the file system gives
// them; none, with *openError set to errno, when the folder cannot be read.
std::vector<std::string> FindPackageNames(const std::string& folder, int* openError)
{
    std::vector<std::string> names;
    *openError = 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        *openError = errno;
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (IsPackageName(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    return names;
}

void ResetPackage(CBinFile& file)
{
    file.m_bValid = 0;
    file.m_strPath.clear();
    file.m_nResId = 0;
    file.Close();
}

}  // namespace

CCheckProcedure::CCheckProcedure(CUpgradeEngine& engine, IStatusList& list, ICheckWindow& window,
                                 bool bUseEmbeddedImages, std::string programFolder)
    : m_engine(engine), m_list(list), m_window(window), m_bUseEmbeddedImages(bUseEmbeddedImages),
      m_strProgramFolder(std::move(programFolder))
{
}

int CCheckProcedure::ShowWarning(uint32_t id) { return m_window.ShowWarning(id); }

bool CCheckProcedure::CheckDevice()
{
    m_list.DeleteAllItems();

    // With an embedded image loaded, the folder is never searched.
    if (!m_bUseEmbeddedImages && !FindPackageFiles())
        return false;

    std::string routerVersion;
    if (!DiscoverRouter(&routerVersion)) {
        ShowWarning(IDS_NO_ROUTER);
        AppendLogLine(m_engine.m_log, "没有检测到路由器");
        return false;
    }

    // The discovery reply's text is the version of all three router images.
    const std::string current = IsValidVersion(routerVersion) ? routerVersion : std::string();
    for (int row = IMAGE_BOOT; row <= IMAGE_CUSTOMIZATION; ++row)
        g_UpgradeItems[row].m_strCurVersion = current;

    ReadWirelessVersions(kForceLoadText);

    bool passed = true;
    for (int row = 0; row < IMAGE_TYPE_COUNT; ++row) {
        if (!FillRow(row))
            passed = false;
    }
    m_window.AdjustLayout();
    return passed;
}

bool CCheckProcedure::DiscoverRouter(std::string* version)
{
    for (int attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
        // A new client each attempt; it writes the engine's MAC and address
        // only on success.
        CRouterUdpClient client(g_ipBroadcast, m_engine.m_nRouterPort);
        if (client.Discover(&m_engine.m_RouterMac, &m_engine.m_RouterIp, version))
            return true;
        SleepMs(kDiscoveryPauseMs);
    }
    return false;
}

bool CCheckProcedure::FillRow(int row)
{
    CUpgradeItem& item = g_UpgradeItems[row];
    m_list.InsertItem(row, item.m_strTypeName);
    if (!item.m_binFile.m_bValid) {
        // The colour goes first: the list paints the Status text in it.
        m_list.SetItemData(row, m_list.GetGrayTextColor());
        m_list.SetItemText(row, COLUMN_STATUS, LoadString(IDS_NOT_FOUND));
        return true;  // a row without a package never fails the Check
    }
    m_list.SetItemText(row, COLUMN_CURRENT_VERSION, item.m_strCurVersion);
    m_list.SetItemText(row, COLUMN_UPGRADE_VERSION, item.m_binFile.GetVersionText());
    // The dashboard is accepted whatever its versions.
    if (row == kDashboardRow)
        item.m_bVersionOk = 1;
    else
        CheckVersionMatch(item);
    if (item.m_bVersionOk == 0) {
        m_list.SetItemData(row, COLOR_FAILURE);
        m_list.SetItemText(row, COLUMN_STATUS, LoadString(IDS_VERSION_MISMATCH));
        return false;
    }
    m_list.SetItemData(row, COLOR_SUCCESS);
    m_list.SetItemText(row, COLUMN_STATUS, LoadString(IDS_WAITING_FOR_UPGRADE));
    return true;
}

bool CCheckProcedure::FindPackageFiles()
{
    for (CUpgradeItem& item : g_UpgradeItems)
        ResetPackage(item.m_binFile);

    // File names go into the log escaped: they are bytes from the file system.
    const std::string folder = m_strProgramFolder.empty() ? GetModuleDirectory() : m_strProgramFolder;
    int folderError = 0;
    int loaded = 0;
    for (const std::string& name : FindPackageNames(folder, &folderError)) {
        const std::string path = folder + name;
        ImageType type = IMAGE_UNKNOWN;
        {
            CBinFile probe;
            probe.m_strPath = path;
            probe.m_nResId = 0;
            if (probe.Load()) {
                type = probe.m_nType;
            } else {
                // Its row stays "Not found"; the log says that the file was
                // there and why it was not taken.
                AppendLogLine(m_engine.m_log, "Package file refused: %s: %s", EscapeForLogLine(path).c_str(),
                              DescribeLoadFault(probe).c_str());
            }
        }
        if (type == IMAGE_UNKNOWN)
            continue;
        CBinFile& slot = g_UpgradeItems[type].m_binFile;
        if (slot.m_bValid) {
            ShowWarning(IDS_DUPLICATE_BIN);
            AppendLogLine(m_engine.m_log, "Two package files of one type (%s): %s and %s",
                          g_UpgradeItems[type].m_strTypeName.c_str(), EscapeForLogLine(slot.m_strPath).c_str(),
                          EscapeForLogLine(path).c_str());
            return false;
        }
        if (m_onFileTyped)
            m_onFileTyped(path);
        slot.m_strPath = path;
        slot.m_nResId = 0;
        slot.m_bValid = 0;
        slot.Load();
        // The file is read twice; one that changed in between must not put a
        // package of another type, or none, into this row.
        if (!slot.m_bValid || slot.m_nType != type) {
            AppendLogLine(m_engine.m_log, "%s: changed while it was read; skipped", EscapeForLogLine(path).c_str());
            ResetPackage(slot);
            continue;
        }
        ++loaded;
    }
    if (loaded > 0)
        return true;

    ShowWarning(IDS_NO_VALID_BIN);
    AppendLogLine(m_engine.m_log, "没有找到至少一个有效的BIN文件");
    if (folder.empty())
        AppendLogLine(m_engine.m_log, "No valid package file: the program's folder is unknown");
    else if (folderError != 0)
        AppendLogLine(m_engine.m_log, "No valid package file in %s: the folder cannot be read: %s",
                      EscapeForLogLine(folder).c_str(),
                      std::generic_category().message(folderError).c_str());
    else
        AppendLogLine(m_engine.m_log, "No valid package file in %s", EscapeForLogLine(folder).c_str());
    return false;
}

void CCheckProcedure::ReadWirelessVersions(const std::string& downloaderText)
{
    g_UpgradeItems[kFirmwareRow].m_strCurVersion.clear();
    g_UpgradeItems[kDashboardRow].m_strCurVersion.clear();
    // Without a wireless package no connection is made.
    if (!HasPackage(kFirmwareRow) && !HasPackage(kDashboardRow))
        return;

    if (!m_engine.Connect()) {
        ShowWarning(IDS_TCP_CONNECT_FAILED);
        return;
    }
    if (!m_engine.m_diag.DIAG_HandShake(0, &m_engine.m_bInDownloader, &m_engine.m_bOffline)) {
        AppendLogLine(m_engine.m_log, "初次和无线模块握手失败");
        m_engine.Disconnect();
        return;
    }
    if (m_engine.m_bInDownloader) {
        // Both rows, with a package or not: no version can be read there.
        g_UpgradeItems[kFirmwareRow].m_strCurVersion = downloaderText;
        g_UpgradeItems[kDashboardRow].m_strCurVersion = downloaderText;
    } else {
        // The queries write "Failed to read" themselves on failure.
        if (HasPackage(kFirmwareRow))
            m_engine.m_diag.DIAG_QueryBoardVersion(&g_UpgradeItems[kFirmwareRow].m_strCurVersion);
        if (HasPackage(kDashboardRow))
            m_engine.m_diag.DIAG_QueryISOVersion(&g_UpgradeItems[kDashboardRow].m_strCurVersion);
    }
    m_engine.Disconnect();
}

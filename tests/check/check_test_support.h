#pragma once
// Shared by the Check's tests: a list and a window that record what the Check
// does to them, package files written into a private program folder, and the
// module slots put back to their start between tests.

#include "../packages/package_test_util.h"
#include "check/check_procedure.h"
#include "common/window_hooks.h"
#include "packages/upgrade_item.h"
#include "resources/string_table.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace checktest {

// The grey that the recording list reports as the system's grey text colour;
// a value no other row colour has.
inline constexpr COLORREF kGray = RGB(0x6D, 0x6D, 0x6D);

// A list that keeps its rows like the window's and checks the order of the
// Check's writes: every Status text comes after its row's colour.
class CRecordingList : public IStatusList {
public:
    struct Row {
        std::array<std::string, 5> cells;
        COLORREF color = 0;
        bool colorSet = false;         // since the row was inserted
        bool statusBeforeColor = false;  // a Status text came before any colour
    };

    bool SetItemData(int row, COLORREF color) override
    {
        if (!Exists(row))
            return false;
        m_rows[row].color = color;
        m_rows[row].colorSet = true;
        return true;
    }
    bool SetItemText(int row, int column, const std::string& text) override
    {
        if (!Exists(row) || column < 0 || column >= 5)
            return false;
        if (column == COLUMN_STATUS && !m_rows[row].colorSet)
            m_rows[row].statusBeforeColor = true;
        m_rows[row].cells[column] = text;
        return true;
    }
    int GetColumnWidth(int) override { return 100; }
    int GetStringWidth(const std::string& text) override { return static_cast<int>(text.size()) * 6; }
    bool SetColumnWidth(int, int) override { return true; }
    bool DeleteAllItems() override
    {
        m_rows.clear();
        ++m_nDeletes;
        return true;
    }
    int InsertItem(int row, const std::string& text) override
    {
        if (row < 0 || row > static_cast<int>(m_rows.size()))
            return -1;
        Row r;
        r.cells[COLUMN_TYPE] = text;
        m_rows.insert(m_rows.begin() + row, r);
        return row;
    }
    COLORREF GetGrayTextColor() override { return kGray; }

    // "type|current|upgrade|%|status|colour", the colour as red, blue, gray or
    // its number; a row whose Status came before its colour is marked so.
    std::string Text(int row) const
    {
        const Row& r = m_rows.at(static_cast<size_t>(row));
        std::string text;
        for (const std::string& cell : r.cells)
            text += cell + "|";
        text += r.color == COLOR_FAILURE ? "red" : r.color == COLOR_SUCCESS ? "blue" : r.color == kGray ? "gray"
                                                                                            : std::to_string(r.color);
        if (r.statusBeforeColor)
            text += " (status before colour)";
        return text;
    }

    std::vector<Row> m_rows;
    int m_nDeletes = 0;

private:
    bool Exists(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
};

// The window's part: each message box with the log text pending when it was
// shown, so that a test sees whether the log line came before or after it.
class CRecordingWindow : public ICheckWindow {
public:
    explicit CRecordingWindow(const std::string* pendingLog = nullptr) : m_pPendingLog(pendingLog) {}

    int ShowWarning(uint32_t id) override
    {
        m_warnings.push_back(id);
        m_logAtWarning.push_back(m_pPendingLog ? *m_pPendingLog : std::string());
        return 1;
    }
    void AdjustLayout() override { ++m_nLayouts; }

    const std::string* m_pPendingLog;
    std::vector<uint32_t> m_warnings;
    std::vector<std::string> m_logAtWarning;
    int m_nLayouts = 0;
};

// Puts every slot back as a new process has it: titles, no package, no
// current version, flag 0.
inline void ResetSlots()
{
    LoadUpgradeItemTitles();
    for (CUpgradeItem& item : g_UpgradeItems) {
        item.m_binFile.Close();
        item.m_binFile.m_bValid = 0;
        item.m_binFile.m_strPath.clear();
        item.m_binFile.m_nResId = 0;
        item.m_strCurVersion.clear();
        item.m_bVersionOk = 0;
    }
}

// The bytes of a valid package of `type` carrying `version`.
inline package_test::Bytes PackageBytes(ImageType type, const std::string& version)
{
    PackageSpec spec;
    switch (type) {
    case IMAGE_FIRMWARE: spec = package_test::WirelessSpec(FILE_KIND_FIRMWARE, 1); break;
    case IMAGE_DASHBOARD: spec = package_test::WirelessSpec(FILE_KIND_DASHBOARD, 2); break;
    default: spec = package_test::RouterSpec(type); break;
    }
    spec.strVersion = version;
    return package_test::Build(spec);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A private program folder, removed with everything in it at the end.
class CProgramFolder {
public:
    CProgramFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kyx-check-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_strPath = pattern + "/";
    }
    ~CProgramFolder()
    {
        std::error_code ignored;
        if (!m_strPath.empty())
            std::filesystem::remove_all(m_strPath, ignored);
    }
    CProgramFolder(const CProgramFolder&) = delete;
    CProgramFolder& operator=(const CProgramFolder&) = delete;

    // The folder, ending in '/'; empty when it could not be made.
    const std::string& Path() const { return m_strPath; }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const { WriteFile(m_strPath + name, bytes); }
    void WritePackage(const std::string& name, ImageType type, const std::string& version) const
    {
        Write(name, PackageBytes(type, version));
    }
    void MakeFolder(const std::string& name) const { ASSERT_EQ(::mkdir((m_strPath + name).c_str(), 0700), 0); }
    void MakeFifo(const std::string& name) const { ASSERT_EQ(::mkfifo((m_strPath + name).c_str(), 0600), 0); }

private:
    std::string m_strPath;
};

}  // namespace checktest

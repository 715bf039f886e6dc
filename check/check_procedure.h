#pragma once
// The Check: finds the packages (only when no embedded one was loaded), finds
// the router by broadcast, reads the versions the device runs, fills the five
// rows and applies the version rule. Runs on the Check thread; plain C++, so
// that it can be tested without a window.

#include "common/window_hooks.h"
#include "engine/upgrade_engine.h"
#include "packages/upgrade_item.h"

#include <cstdint>
#include <functional>
#include <string>

class CCheckProcedure {
public:
    // programFolder: where *.bin packages are searched ("" = the folder of
    // the running program).
    CCheckProcedure(CUpgradeEngine& engine, IStatusList& list, ICheckWindow& window, bool bUseEmbeddedImages,
                    std::string programFolder = {});

    // The whole Check; true when it passed.
    bool CheckDevice();
    // Loads every *.bin package of the program's folder into the slot of its
    // type; true when at least one loaded and no type occurred twice. Logs
    // each file it refuses and why, the two files of a type that occurred
    // twice, and the folder when no file loaded.
    bool FindPackageFiles();
    // Fills the current versions of rows 3 and 4; downloaderText is shown
    // while the module is in its downloader.
    void ReadWirelessVersions(const std::string& downloaderText);
    int ShowWarning(uint32_t id);

    // Tests only: called with a package file's path after its type was read
    // and before its slot loads it, so that a test can change the file between
    // the two reads.
    std::function<void(const std::string& path)> m_onFileTyped;

private:
    // The discovery, up to three attempts; the router's version text.
    bool DiscoverRouter(std::string* version);
    // Writes row k's cells and colour; false when its package fails the rule.
    bool FillRow(int row);

    CUpgradeEngine& m_engine;
    IStatusList& m_list;
    ICheckWindow& m_window;
    bool m_bUseEmbeddedImages;
    std::string m_strProgramFolder;
};

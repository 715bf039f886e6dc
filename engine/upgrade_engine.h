#pragma once
// The upgrade engine: what an upgrade needs between Check and the end of a
// run. It holds the router that Check found, the TCP channel to it, the
// upgrade log, the wireless module's command object and the list row being
// worked on, and it carries out the router and wireless-module steps.
//
// Conventions of every operation: one that works on a list row first sets
// m_nRow to it (5: no row, texts reach only the log); a step whose failure
// ends its row stores the string id of its failure text in m_nResult and
// returns 0; a step that succeeds leaves m_nResult alone. Operations return
// nonzero for success.

#include "common/net_address.h"
#include "common/upgrade_log.h"
#include "common/window_hooks.h"
#include "diag/diag_caller.h"
#include "packages/bin_file.h"
#include "packages/image_type.h"
#include "transport/download_packet.h"
#include "transport/framed_channel.h"
#include "transport/router_packet.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// The list row that stands for no row.
inline constexpr int32_t ENGINE_NO_ROW = 5;
// m_nState while a run is busy.
inline constexpr uint8_t ENGINE_STATE_BUSY = 3;

class CUpgradeEngine {
public:
    CUpgradeEngine();
    // The log is written out before the channel closes.
    ~CUpgradeEngine();
    CUpgradeEngine(const CUpgradeEngine&) = delete;
    CUpgradeEngine& operator=(const CUpgradeEngine&) = delete;

    // ---- Connection and list output ----------------------------------------
    // Opens the channel to m_RouterIp, port m_nRouterPort (1280), over TCP and starts its
    // reader. Failure: m_nResult = 119.
    int Connect();
    // Closes the channel (a second time when the first close fails).
    void Disconnect();
    // Shows text (UTF-8) in the current row's Status cell in `color`, widens
    // the Status column to fit it and logs it.
    void ShowStatus(const std::string& text, COLORREF color);
    // ShowStatus of string `id`; nothing when the table has no such string.
    void ShowStep(uint32_t id, COLORREF color);
    // Shows the text of m_nResult with the time since m_tStepStart, " (MM:SS)",
    // blue for success and red otherwise, and restarts the clock.
    void ShowResult();
    // Writes "<percent>%" in the current row, unless it is the last value
    // written (g_nLastPercent).
    void SetPercent(int32_t percent);

    // ---- Router module ----------------------------------------------------
    // Download packet, the raw data of unit 0, the router's result.
    // Failure results 120, 121, 122, 123.
    int UpgradeRouterModule(const CBinFile& binFile);
    // One download packet of `kind`, up to three writes. Failure: 120.
    int SendDownloadPkt(int kind, uint32_t value);
    // Sets the result packet's filter, starts the channel's reader (unless it
    // runs) and waits for the router's result packet. Failure results 122, 123.
    int TCP_GetRouterResult(ImageType type);
    // The router's NVRAM erase command, up to three tries; stores no result.
    int EraseRouterNvram();

    // ---- Wireless module --------------------------------------------------
    int UpgradeWirelessFirmware();
    int UpgradeDashboard();
    int HandShakeModule();
    int EnterDownloader();
    int DownloadImage(const CBinFile& binFile);
    // Builds the block write frame in the channel's transmit buffer (made
    // here when no framed write has made it yet); its length, 0 on failure.
    uint32_t PackWriteCommand(uint32_t address, uint32_t length, const uint8_t* data);
    int UnlockModule(const DiagUnlockCode& unlockCode);
    int RestartModule();
    int WaitForModuleRestart();
    int CheckNvRestore();
    // Repeats the router's check command until the module answers or more
    // than limitMs have passed.
    int WaitForModule(uint32_t limitMs);
    int EnterForcingDownloadMode();
    int LeaveForcingDownloadMode();

    // Tests only: the clock of m_tStepStart and ShowResult (time() otherwise).
    void SetClock(std::function<std::time_t()> clock);
    std::time_t Now() const;

    int32_t m_nRow = ENGINE_NO_ROW;
    std::time_t m_tStepStart = 0;
    IStatusList* m_pList = nullptr;  // the window's list; not owned
    CFramedChannel m_channel;
    int32_t m_nResult = 103;
    int m_bForceLoad = 0;
    // Written by the run's worker, read by the window's thread.
    std::atomic<uint8_t> m_nState{0};
    CMacAddress m_RouterMac = g_macNull;
    CIpAddress m_RouterIp = g_ipAny;
    int m_bInDownloader = 0;
    int m_bOffline = 0;
    // The router's TCP and UDP port: 1280; tests point it at a simulator.
    uint32_t m_nRouterPort = ROUTER_PORT;
    CUpgradeLog m_log;
    CDiagCaller m_diag;

private:
    // One DIAG_Write block: the frame is already in the transmit buffer.
    int WriteBlock(uint32_t address, uint32_t frameLength, uint32_t unit, uint32_t block);
    // One router command (ROUTER_CMD_*) with a fresh client; whether it was
    // echoed within replyTimeoutMs.
    int SendRouterCommand(uint8_t code, uint32_t replyTimeoutMs);

    std::function<std::time_t()> m_clock;
};

// The last value SetPercent wrote, in any row of any run; -1 at start.
extern int32_t g_nLastPercent;

// One upgrade run of the engine passed as `engine`, on the calling thread:
// every scheduled row in order, then the end steps, then NOTIFY_UPGRADE_DONE.
// Returns 0.
uint32_t UpgradeThreadProc(void* engine);

#pragma once
// The engine's waits, pauses, tries and block sizes, in one place. These are
// the real values; every wait goes through common/timing.h (SleepMs, the
// channel's and ports' time-outs, ScaleWait for the limits measured with
// GetTickCount), so tests can run them divided.

#include <cstdint>

// ---- Router transfer ---------------------------------------------------------
// Raw router image bytes per write.
inline constexpr uint32_t ROUTER_RAW_BLOCK = 7300;
// Write time-out of a download packet and of each raw block.
inline constexpr uint32_t ROUTER_WRITE_TIMEOUT_MS = 3000;
inline constexpr int DOWNLOAD_PKT_TRIES = 3;
inline constexpr uint32_t DOWNLOAD_PKT_RETRY_PAUSE_MS = 100;
// Pause after a download packet was written, before anything else is sent.
inline constexpr uint32_t DOWNLOAD_PKT_SETTLE_MS = 2500;
// How long the router may take to report an image's result.
inline constexpr uint32_t ROUTER_RESULT_LIMIT_APP_MS = 240000;
inline constexpr uint32_t ROUTER_RESULT_LIMIT_MS = 120000;
inline constexpr uint32_t ROUTER_RESULT_READ_TIMEOUT_MS = 8000;
inline constexpr uint32_t ROUTER_RESULT_BUFFER = 512;
inline constexpr int32_t ROUTER_RESULT_SUCCESS = 4;
// The NVRAM erase command.
inline constexpr int ERASE_NVRAM_TRIES = 3;
inline constexpr uint32_t ERASE_NVRAM_REPLY_TIMEOUT_MS = 4000;
inline constexpr uint32_t ERASE_NVRAM_RETRY_PAUSE_MS = 1000;

// ---- Wireless module ---------------------------------------------------------
// The DIAG_Write block's layout is diag/diag_write_block.h.
inline constexpr int DIAG_WRITE_TRIES = 5;
inline constexpr uint32_t DIAG_WRITE_SEND_TIMEOUT_MS = 3000;
inline constexpr uint32_t DIAG_WRITE_READ_TIMEOUT_MS = 5000;
// After the offline command succeeded.
inline constexpr uint32_t OFFLINE_SETTLE_MS = 100;
// Waits for the module to answer the router's check command.
inline constexpr uint32_t MODULE_WAIT_SHORT_MS = 10000;
inline constexpr uint32_t MODULE_WAIT_RESTART_MS = 60000;
inline constexpr uint32_t MODULE_CHECK_PAUSE_MS = 2000;
inline constexpr uint32_t MODULE_CHECK_REPLY_TIMEOUT_MS = 2000;
// Between the two checks after a switch or a restart.
inline constexpr uint32_t MODULE_RESTART_SETTLE_MS = 6000;
inline constexpr int RESTART_HANDSHAKE_TRIES = 3;
// The router's forcing download mode commands.
inline constexpr uint32_t FORCE_LOAD_REPLY_TIMEOUT_MS = 2000;
inline constexpr uint32_t FORCE_LOAD_SETTLE_MS = 2000;

// ---- The run -------------------------------------------------------------------
// Pause after each row that succeeded (and after the NVRAM erase).
inline constexpr uint32_t ROW_PAUSE_MS = 1000;

#pragma once
// Requests of the wireless module's diagnostic commands: the payload of each
// (before framing) and how it is sent: the expected-response filter, the reply
// length Execute requires, the leading flag and the read time-out. Building a
// request does no I/O; CDiagCaller sends it.
//
//   command             request (hex)                               filter        reply
//   handshake           26 00 00 <marker LE32> 00 x 126 (133 bytes)  26 00 00 m0   any length
//   board version       4B C9 03 FF                                  the request   66
//   dashboard version   4B C9 24 FF 00 x 32                          4B C9 24 FF   260
//   switch downloader   3A                                           3A            1
//   change mode         29 <mode> 00                                 the request   3
//   reset               0A                                           02            1
//   unlock              0B <code, 8 bytes>                           02            1
//   NV backup/restore   4B C8 1E FF m m 00 00 (m: 00 backup, 01 restore)  4B C8 1E FF  8
//   NV restore status   4B C9 21 FF 00 x 32                          4B C9 21 FF   36

#include "diag/diag_timeouts.h"

#include <array>
#include <cstdint>

// Carried in handshake request bytes 3-6 and expected back in the same place
// of the reply: the bytes "KYXH" on the wire, which mark the exchange as a
// handshake of this tool.
inline constexpr uint32_t DIAG_HANDSHAKE_MARKER = 0x4858594B;

inline constexpr uint32_t DIAG_HANDSHAKE_REQUEST_SIZE = 133;
inline constexpr uint32_t DIAG_BOARD_VERSION_REQUEST_SIZE = 4;
inline constexpr uint32_t DIAG_ISO_VERSION_REQUEST_SIZE = 36;
inline constexpr uint32_t DIAG_CHANGE_MODE_REQUEST_SIZE = 3;
inline constexpr uint32_t DIAG_UNLOCK_REQUEST_SIZE = 9;
inline constexpr uint32_t DIAG_NV_BACKUP_RESTORE_REQUEST_SIZE = 8;
inline constexpr uint32_t DIAG_NV_RESTORE_STATUS_REQUEST_SIZE = 36;
// The longest request is the handshake.
inline constexpr uint32_t DIAG_REQUEST_MAX = DIAG_HANDSHAKE_REQUEST_SIZE;
// The longest filter prefix a diagnostic command sets.
inline constexpr uint32_t DIAG_FILTER_MAX = 4;

inline constexpr uint32_t DIAG_UNLOCK_CODE_SIZE = 8;
// The downloader's unlock code, taken unchanged from unit 0 of the package.
using DiagUnlockCode = std::array<uint8_t, DIAG_UNLOCK_CODE_SIZE>;

// The only mode the tool sets with DIAG_ChangeMode.
inline constexpr uint8_t DIAG_MODE_OFFLINE = 1;

// The payload of the frame sent once before an unlock's tries; no reply to it
// is read.
inline constexpr uint8_t DIAG_UNLOCK_SYNC_BYTE = 0x26;

struct CDiagCommand {
    std::array<uint8_t, DIAG_REQUEST_MAX> abRequest{};
    uint32_t nRequestLen = 0;
    // Prefix written to the response queue's m_expected before the first try.
    std::array<uint8_t, DIAG_FILTER_MAX> abFilter{};
    uint32_t nFilterLen = 0;
    // Reply length Execute requires; 0 accepts any length.
    uint32_t nExpectedLen = 0;
    int bLeadingFlag = 0;
    uint32_t nReadTimeoutMs = DIAG_READ_TIMEOUT_MS;
};

CDiagCommand BuildHandShakeCommand(int leadingFlag);
CDiagCommand BuildQueryBoardVersionCommand();
CDiagCommand BuildQueryIsoVersionCommand();
CDiagCommand BuildSwitchToDownloaderCommand();
CDiagCommand BuildChangeModeCommand(uint8_t mode);
CDiagCommand BuildResetCommand();
CDiagCommand BuildUnlockCommand(const DiagUnlockCode& code);
CDiagCommand BuildNvBackupRestoreCommand(bool backup);
CDiagCommand BuildNvQueryRestoreStatusCommand();

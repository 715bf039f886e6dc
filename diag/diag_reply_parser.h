#pragma once
// Replies of the wireless module's diagnostic commands: the class of a reply
// by its first byte, and the fields that the operations read. Parsing does no
// I/O; every parser checks the reply's length before it reads a field.
//
//   reply of            bytes   fields (offset: meaning)
//   handshake           >= 16   0: 26; 1-2: 0; 3-6: the marker, LE; 7-8: 0; 9: status, 0 accepts;
//                               14: 1 in the downloader; 15: 1 offline
//   board version       66      0-3: 4B C9 03 FF; 4-65: version text, at most 31 characters used
//   dashboard version   260     0-3: 4B C9 24 FF; 4: 0 when a text follows;
//                               5-259: version text, at most 128 characters used
//   NV backup/restore   8       0-3: 4B C8 1E FF; 5 and 6 both 0: success; 6: failure code
//   NV restore status   36      0-3: 4B C9 21 FF; 5: 0 no backup, 1 a backup; 6: 0 restored
//   change mode         3       the request, echoed
//   switch downloader   1       3A
//   reset, unlock       1       02
// Any reply may instead be a final error (13, 14 or 15 and the request's first
// bytes), a refusal 18 with the request's first bytes, or a 3-byte refusal 03.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The reply buffer m_resp and the byte it is filled with before each read, so
// that bytes beyond a short reply read as CD.
inline constexpr uint32_t DIAG_RESP_SIZE = 512;
inline constexpr uint8_t DIAG_RESP_FILL = 0xCD;

inline constexpr uint32_t DIAG_HANDSHAKE_REPLY_MIN = 16;
inline constexpr uint32_t DIAG_BOARD_VERSION_REPLY_SIZE = 66;
inline constexpr uint32_t DIAG_ISO_VERSION_REPLY_SIZE = 260;
inline constexpr uint32_t DIAG_SWITCH_TO_DOWNLOADER_REPLY_SIZE = 1;
inline constexpr uint32_t DIAG_CHANGE_MODE_REPLY_SIZE = 3;
inline constexpr uint32_t DIAG_ACK_REPLY_SIZE = 1;
inline constexpr uint32_t DIAG_NV_BACKUP_RESTORE_REPLY_SIZE = 8;
inline constexpr uint32_t DIAG_NV_RESTORE_STATUS_REPLY_SIZE = 36;

// Longest version texts taken from the replies (the fields are longer).
inline constexpr size_t DIAG_BOARD_VERSION_TEXT_MAX = 31;
inline constexpr size_t DIAG_ISO_VERSION_TEXT_MAX = 128;

enum class DiagReplyClass {
    FinalError,  // 13, 14, 15: the command fails, no further try
    Refusal,     // 03, 18: refused for a passing reason, try again
    Answer,      // anything else
};

DiagReplyClass ClassifyDiagReply(uint8_t firstByte);

enum class HandShakeOutcome { Accepted, TooShort, FormatError, StatusError };

struct CHandShakeReply {
    HandShakeOutcome outcome = HandShakeOutcome::TooShort;
    uint8_t nStatus = 0;     // byte 9
    int bInDownloader = 0;   // 1 when byte 14 is 1
    int bOffline = 0;        // 1 when byte 15 is 1
};

// Checks, in this order, the length, the format (bytes 1-2 and 7-8 zero,
// bytes 3-6 the marker) and the status; the flags are valid when Accepted.
CHandShakeReply ParseHandShakeReply(const uint8_t* reply, uint32_t length, uint32_t marker);

// The version text of a field: its bytes up to, not including, the first 00,
// 0A, 0D or FF, and at most maxChars of them. 8-bit text, not converted.
std::string ExtractVersionText(const uint8_t* field, size_t fieldSize, size_t maxChars);

// The firmware version text (8-bit, not converted); nothing when the reply is
// not 66 bytes long.
std::optional<std::string> ParseBoardVersionReply(const uint8_t* reply, uint32_t length);

struct CIsoVersionReply {
    bool bHasVersion = false;  // byte 4 is 0
    std::string strText;       // 8-bit, not converted; empty without a version
};

// Nothing when the reply is not 260 bytes long.
std::optional<CIsoVersionReply> ParseIsoVersionReply(const uint8_t* reply, uint32_t length);

struct CNvReply {
    uint8_t nResult = 0;  // byte 5
    uint8_t nCode = 0;    // byte 6, the failure code
    bool Succeeded() const { return nResult == 0 && nCode == 0; }
};

// Nothing when the reply is not 8 bytes long.
std::optional<CNvReply> ParseNvBackupRestoreReply(const uint8_t* reply, uint32_t length);

// What the log says about an NV failure code 1 to 4 (after the operation's
// name and ": "), in UTF-8; null for any other code, which has no text.
const char* NvFailureText(uint8_t code);

enum class NvRestoreStatus { NoBackup, Restored, RestoreFailed };

// Nothing when the reply is not 36 bytes long.
std::optional<NvRestoreStatus> ParseNvRestoreStatusReply(const uint8_t* reply, uint32_t length);

/*
 * Turns the reply bytes of the diagnostic commands into the fields the operations read: the class
 * of a reply by its first byte, the handshake's checks and flags, the version texts and the NV
 * results. Each Parse function compares the length first, against an exact size or the handshake's
 * minimum, and returns nothing or TooShort before any fixed offset is read. The static_asserts tie
 * the offsets to the sizes in the header, so a size change that would put a field past the reply's
 * end fails to compile.
 */
#include "diag/diag_reply_parser.h"

#include "common/byte_order.h"

#include <algorithm>

namespace {

constexpr uint8_t REPLY_NAK = 0x03;
constexpr uint8_t REPLY_REFUSED = 0x18;
constexpr uint8_t REPLY_ERROR_FIRST = 0x13;
constexpr uint8_t REPLY_ERROR_LAST = 0x15;

// Handshake reply.
constexpr uint32_t HS_ZERO1 = 1;  // 2 bytes
// Bytes 0 and 10 to 13 of the handshake reply are never read.
constexpr uint32_t HS_MARKER = 3;  // 4 bytes, little-endian
constexpr uint32_t HS_ZERO2 = 7;  // 2 bytes
constexpr uint32_t HS_STATUS = 9;
constexpr uint32_t HS_DOWNLOADER = 14;
constexpr uint32_t HS_OFFLINE = 15;
static_assert(HS_OFFLINE < DIAG_HANDSHAKE_REPLY_MIN);

// Version replies.
constexpr uint32_t BOARD_TEXT = 4;
// Byte 4 is a no-version flag: 0 means a text follows from byte 5.
constexpr uint32_t ISO_HAS_NO_VERSION = 4;
constexpr uint32_t ISO_TEXT = 5;
static_assert(BOARD_TEXT + DIAG_BOARD_VERSION_TEXT_MAX <= DIAG_BOARD_VERSION_REPLY_SIZE);
static_assert(ISO_TEXT + DIAG_ISO_VERSION_TEXT_MAX <= DIAG_ISO_VERSION_REPLY_SIZE);

// NV replies.
constexpr uint32_t NV_RESULT = 5;
constexpr uint32_t NV_CODE = 6;
static_assert(NV_CODE < DIAG_NV_BACKUP_RESTORE_REPLY_SIZE);
static_assert(NV_CODE < DIAG_NV_RESTORE_STATUS_REPLY_SIZE);
constexpr uint8_t NV_BACKUP_EXISTS = 1;

constexpr uint8_t FLAG_SET = 1;

// A version text ends at the first NUL, line feed, carriage return or FF byte.
bool IsVersionStop(uint8_t byte) { return byte == 0x00 || byte == 0x0A || byte == 0x0D || byte == 0xFF; }

}  // namespace

// Only the first byte decides. For example, 14 gives FinalError, 18 gives Refusal, and 02 or 4B
// gives Answer.
DiagReplyClass ClassifyDiagReply(uint8_t firstByte)
{
    if (firstByte >= REPLY_ERROR_FIRST && firstByte <= REPLY_ERROR_LAST)
        return DiagReplyClass::FinalError;
    if (firstByte == REPLY_NAK || firstByte == REPLY_REFUSED)
        return DiagReplyClass::Refusal;
    return DiagReplyClass::Answer;
}

CHandShakeReply ParseHandShakeReply(const uint8_t* reply, uint32_t length, uint32_t marker)
{
    CHandShakeReply parsed;
    if (length < DIAG_HANDSHAKE_REPLY_MIN) {
        parsed.outcome = HandShakeOutcome::TooShort;
        return parsed;
    }
    // The marker is read little-endian, so it matches when the reply carries the bytes in the same
    // order the request sent them.
    if (ReadLe16(reply + HS_ZERO1) != 0 || ReadLe32(reply + HS_MARKER) != marker || ReadLe16(reply + HS_ZERO2) != 0) {
        parsed.outcome = HandShakeOutcome::FormatError;
        return parsed;
    }
    // The status is stored before it is tested, so a rejected reply still carries the value that
    // the caller logs.
    parsed.nStatus = reply[HS_STATUS];
    if (parsed.nStatus != 0) {
        parsed.outcome = HandShakeOutcome::StatusError;
        return parsed;
    }
    parsed.outcome = HandShakeOutcome::Accepted;
    // Only a byte of exactly 1 sets a flag; 2 or FF reads as 0.
    parsed.bInDownloader = reply[HS_DOWNLOADER] == FLAG_SET ? 1 : 0;
    parsed.bOffline = reply[HS_OFFLINE] == FLAG_SET ? 1 : 0;
    return parsed;
}

std::string ExtractVersionText(const uint8_t* field, size_t fieldSize, size_t maxChars)
{
    // The maxChars cap is applied before the search for a stop byte. A field with no stop byte in
    // its first maxChars bytes therefore yields exactly maxChars bytes; for example, the 62-byte
    // board field yields at most 31.
    const uint8_t* end = field + std::min(fieldSize, maxChars);
    const uint8_t* stop = std::find_if(field, end, IsVersionStop);
    return std::string(field, stop);
}

std::optional<std::string> ParseBoardVersionReply(const uint8_t* reply, uint32_t length)
{
    if (length != DIAG_BOARD_VERSION_REPLY_SIZE)
        return std::nullopt;
    return ExtractVersionText(reply + BOARD_TEXT, DIAG_BOARD_VERSION_REPLY_SIZE - BOARD_TEXT,
                              DIAG_BOARD_VERSION_TEXT_MAX);
}

std::optional<CIsoVersionReply> ParseIsoVersionReply(const uint8_t* reply, uint32_t length)
{
    if (length != DIAG_ISO_VERSION_REPLY_SIZE)
        return std::nullopt;
    CIsoVersionReply parsed;
    // Without a version, strText stays empty and byte 5 onward is not read.
    parsed.bHasVersion = reply[ISO_HAS_NO_VERSION] == 0;
    if (parsed.bHasVersion)
        parsed.strText = ExtractVersionText(reply + ISO_TEXT, DIAG_ISO_VERSION_REPLY_SIZE - ISO_TEXT,
                                            DIAG_ISO_VERSION_TEXT_MAX);
    return parsed;
}

std::optional<CNvReply> ParseNvBackupRestoreReply(const uint8_t* reply, uint32_t length)
{
    if (length != DIAG_NV_BACKUP_RESTORE_REPLY_SIZE)
        return std::nullopt;
    CNvReply parsed;
    // Only bytes 5 and 6 are read; the bytes before them are not checked here.
    parsed.nResult = reply[NV_RESULT];
    parsed.nCode = reply[NV_CODE];
    return parsed;
}

// Returns pointers to string literals, which stay valid for the whole run and need no owner.
const char* NvFailureText(uint8_t code)
{
    switch (code) {
    case 1: return "单板状态不正确";      // the board's state is not correct
    case 2: return "不存在有效的备份";    // no valid backup exists
    case 3: return "CRC校验失败";         // the CRC check failed
    case 4: return "NV操作失败";          // the NV operation failed
    default: return nullptr;
    }
}

std::optional<NvRestoreStatus> ParseNvRestoreStatusReply(const uint8_t* reply, uint32_t length)
{
    if (length != DIAG_NV_RESTORE_STATUS_REPLY_SIZE)
        return std::nullopt;
    // Byte 5 decides first: 0 means NoBackup whatever byte 6 holds. Byte 5 of 1 with byte 6 of 0
    // means Restored, while 01 02 or 02 00 gives RestoreFailed.
    if (reply[NV_RESULT] == 0)
        return NvRestoreStatus::NoBackup;
    if (reply[NV_RESULT] == NV_BACKUP_EXISTS && reply[NV_CODE] == 0)
        return NvRestoreStatus::Restored;
    return NvRestoreStatus::RestoreFailed;
}

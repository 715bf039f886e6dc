/*
 * Builds the CDiagCommand for each diagnostic operation. Each command holds the request bytes and
 * their length, the filter the response queue matches a reply against, the reply length Execute
 * expects, the leading flag and the read timeout. Request gives a zero-filled request that begins
 * with the operation's head bytes. FilterOnRequest filters on a prefix of the request that the
 * reply repeats, and FilterOnAck on the single acknowledgement byte. Fields a builder does not set
 * keep the values a new CDiagCommand starts with.
 */
#include "diag/diag_command.h"

#include "common/byte_order.h"
#include "diag/diag_reply_parser.h"
#include "transport/response_queue.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr uint8_t OP_HANDSHAKE = 0x26;
constexpr uint8_t OP_CHANGE_MODE = 0x29;
constexpr uint8_t OP_SWITCH_TO_DOWNLOADER = 0x3A;
constexpr uint8_t OP_RESET = 0x0A;
constexpr uint8_t OP_UNLOCK = 0x0B;
// Subsystem commands: 4B, the subsystem, the command, FF.
constexpr std::array<uint8_t, 4> SUB_BOARD_VERSION = {0x4B, 0xC9, 0x03, 0xFF};
constexpr std::array<uint8_t, 4> SUB_ISO_VERSION = {0x4B, 0xC9, 0x24, 0xFF};
constexpr std::array<uint8_t, 4> SUB_NV_BACKUP_RESTORE = {0x4B, 0xC8, 0x1E, 0xFF};
constexpr std::array<uint8_t, 4> SUB_NV_RESTORE_STATUS = {0x4B, 0xC9, 0x21, 0xFF};

constexpr uint32_t HANDSHAKE_MARKER_OFFSET = 3;
constexpr uint32_t UNLOCK_CODE_OFFSET = 1;
constexpr uint32_t NV_MODE_OFFSET = 4;  // bytes 4 and 5 both carry the mode
constexpr uint8_t NV_MODE_BACKUP = 0x00;
constexpr uint8_t NV_MODE_RESTORE = 0x01;

// These checks keep the fixed offsets used below inside their requests: the handshake marker's
// four bytes, the unlock code ending exactly at the request's end, both NV mode bytes, and a
// filter that fits the queue's.
static_assert(HANDSHAKE_MARKER_OFFSET + 4 <= DIAG_HANDSHAKE_REQUEST_SIZE);
static_assert(UNLOCK_CODE_OFFSET + DIAG_UNLOCK_CODE_SIZE == DIAG_UNLOCK_REQUEST_SIZE);
static_assert(NV_MODE_OFFSET + 2 <= DIAG_NV_BACKUP_RESTORE_REQUEST_SIZE);
static_assert(DIAG_FILTER_MAX <= QUEUE_FILTER_MAX);

// A request of `size` bytes, zero-filled, that begins with `head`.
CDiagCommand Request(std::initializer_list<uint8_t> head, uint32_t size)
{
    CDiagCommand command;
    // The zero fill makes every byte past the head and past any later writes 0; nRequestLen is the
    // size given, not the head's length.
    std::fill(command.abRequest.begin(), command.abRequest.end(), uint8_t{0});
    std::copy(head.begin(), head.end(), command.abRequest.begin());
    command.nRequestLen = size;
    return command;
}

CDiagCommand Request(const std::array<uint8_t, 4>& head, uint32_t size)
{
    return Request({head[0], head[1], head[2], head[3]}, size);
}

// The filter is the request's own first `length` bytes, which the reply repeats.
void FilterOnRequest(CDiagCommand& command, uint32_t length)
{
    std::copy_n(command.abRequest.begin(), length, command.abFilter.begin());
    command.nFilterLen = length;
}

// The reply is an acknowledgement, 02.
void FilterOnAck(CDiagCommand& command)
{
    command.abFilter[0] = DIAG_REPLY_ACK;
    command.nFilterLen = 1;
}

}  // namespace

CDiagCommand BuildHandShakeCommand(int leadingFlag)
{
    CDiagCommand command = Request({OP_HANDSHAKE, 0x00, 0x00}, DIAG_HANDSHAKE_REQUEST_SIZE);
    WriteLe32(command.abRequest.data() + HANDSHAKE_MARKER_OFFSET, DIAG_HANDSHAKE_MARKER);
    FilterOnRequest(command, 4);  // 26 00 00 and the marker's lowest byte
    // 0 makes Execute accept a reply of any length.
    command.nExpectedLen = 0;     // checked by the handshake itself
    command.bLeadingFlag = leadingFlag ? 1 : 0;
    command.nReadTimeoutMs = DIAG_HANDSHAKE_READ_TIMEOUT_MS;
    return command;
}

CDiagCommand BuildQueryBoardVersionCommand()
{
    CDiagCommand command = Request(SUB_BOARD_VERSION, DIAG_BOARD_VERSION_REQUEST_SIZE);
    FilterOnRequest(command, 4);
    command.nExpectedLen = DIAG_BOARD_VERSION_REPLY_SIZE;
    return command;
}

CDiagCommand BuildQueryIsoVersionCommand()
{
    CDiagCommand command = Request(SUB_ISO_VERSION, DIAG_ISO_VERSION_REQUEST_SIZE);
    FilterOnRequest(command, 4);
    command.nExpectedLen = DIAG_ISO_VERSION_REPLY_SIZE;
    return command;
}

CDiagCommand BuildSwitchToDownloaderCommand()
{
    // Only the opcode byte is sent, and the filter is that same single byte.
    CDiagCommand command = Request({OP_SWITCH_TO_DOWNLOADER}, 1);
    FilterOnRequest(command, 1);
    command.nExpectedLen = DIAG_SWITCH_TO_DOWNLOADER_REPLY_SIZE;
    return command;
}

CDiagCommand BuildChangeModeCommand(uint8_t mode)
{
    CDiagCommand command = Request({OP_CHANGE_MODE, mode, 0x00}, DIAG_CHANGE_MODE_REQUEST_SIZE);
    FilterOnRequest(command, DIAG_CHANGE_MODE_REQUEST_SIZE);  // the reply echoes the request
    command.nExpectedLen = DIAG_CHANGE_MODE_REPLY_SIZE;
    return command;
}

CDiagCommand BuildResetCommand()
{
    CDiagCommand command = Request({OP_RESET}, 1);
    // Reset and unlock replies are matched only on the acknowledgement byte, and both requests are
    // sent with the leading flag.
    FilterOnAck(command);
    command.nExpectedLen = DIAG_ACK_REPLY_SIZE;
    command.bLeadingFlag = 1;
    return command;
}

CDiagCommand BuildUnlockCommand(const DiagUnlockCode& code)
{
    CDiagCommand command = Request({OP_UNLOCK}, DIAG_UNLOCK_REQUEST_SIZE);
    // The code fills the request from byte 1 to its end, right after the opcode.
    std::copy(code.begin(), code.end(), command.abRequest.begin() + UNLOCK_CODE_OFFSET);
    FilterOnAck(command);
    command.nExpectedLen = DIAG_ACK_REPLY_SIZE;
    command.bLeadingFlag = 1;
    return command;
}

CDiagCommand BuildNvBackupRestoreCommand(bool backup)
{
    CDiagCommand command = Request(SUB_NV_BACKUP_RESTORE, DIAG_NV_BACKUP_RESTORE_REQUEST_SIZE);
    const uint8_t mode = backup ? NV_MODE_BACKUP : NV_MODE_RESTORE;
    command.abRequest[NV_MODE_OFFSET] = mode;
    // Both mode bytes are written, but the filter covers only the four head bytes, so backup and
    // restore replies match the same filter.
    command.abRequest[NV_MODE_OFFSET + 1] = mode;
    FilterOnRequest(command, 4);
    command.nExpectedLen = DIAG_NV_BACKUP_RESTORE_REPLY_SIZE;
    return command;
}

CDiagCommand BuildNvQueryRestoreStatusCommand()
{
    CDiagCommand command = Request(SUB_NV_RESTORE_STATUS, DIAG_NV_RESTORE_STATUS_REQUEST_SIZE);
    FilterOnRequest(command, 4);
    command.nExpectedLen = DIAG_NV_RESTORE_STATUS_REPLY_SIZE;
    return command;
}

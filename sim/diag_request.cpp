/*
 * Recognises the wireless module's diagnostic requests, gives each command's fixed request length
 * and checks a write's layout. ClassifyDiagRequest looks only at the first byte, or the first four
 * for 0x4B requests, so a caller compares the real length against DiagRequestLength afterwards.
 * ParseWriteRequest fills a CWriteRequest whose data pointer points into the caller's buffer,
 * valid only while that buffer lives.
 */
#include "sim/diag_request.h"

#include "common/byte_order.h"

#include <cstring>

namespace sim {

namespace {

constexpr uint8_t OP_HANDSHAKE = 0x26;
constexpr uint8_t OP_SWITCH = 0x3A;
constexpr uint8_t OP_CHANGE_MODE = 0x29;
constexpr uint8_t OP_RESET = 0x0A;
constexpr uint8_t OP_UNLOCK = 0x0B;
constexpr uint8_t OP_WRITE = 0x0F;
constexpr uint8_t OP_SUBSYSTEM = 0x4B;

constexpr uint8_t kBoardVersion[4] = {0x4B, 0xC9, 0x03, 0xFF};
constexpr uint8_t kIsoVersion[4] = {0x4B, 0xC9, 0x24, 0xFF};
constexpr uint8_t kNvBackupRestore[4] = {0x4B, 0xC8, 0x1E, 0xFF};
constexpr uint8_t kNvRestoreStatus[4] = {0x4B, 0xC9, 0x21, 0xFF};

}  // namespace

SimCommand ClassifyDiagRequest(const uint8_t* request, size_t length)
{
    if (length == 0)
        return SimCommand::Unknown;
    switch (request[0]) {
    case OP_HANDSHAKE:
        // Only the exact one-byte form is the sync; any longer 0x26 request counts as a handshake
        // whatever its length, and the length check is left to the caller.
        return length == 1 ? SimCommand::HandShakeSync : SimCommand::HandShake;
    case OP_SWITCH:
        return SimCommand::SwitchToDownloader;
    case OP_CHANGE_MODE:
        return SimCommand::ChangeMode;
    case OP_RESET:
        return SimCommand::Reset;
    case OP_UNLOCK:
        return SimCommand::Unlock;
    case OP_WRITE:
        return SimCommand::Write;
    case OP_SUBSYSTEM:
        // Each subsystem prefix is four bytes, so memcmp must not run on a shorter request.
        if (length < 4)
            return SimCommand::Unknown;
        if (std::memcmp(request, kBoardVersion, 4) == 0)
            return SimCommand::BoardVersion;
        if (std::memcmp(request, kIsoVersion, 4) == 0)
            return SimCommand::IsoVersion;
        if (std::memcmp(request, kNvRestoreStatus, 4) == 0)
            return SimCommand::NvRestoreStatus;
        // Backup and restore share a prefix and byte 4 decides: 4B C8 1E FF 01 ... is a restore,
        // while a missing byte 4 or any value but 1 means backup.
        if (std::memcmp(request, kNvBackupRestore, 4) == 0)
            return length > 4 && request[4] == 1 ? SimCommand::NvRestore : SimCommand::NvBackup;
        return SimCommand::Unknown;
    default:
        return SimCommand::Unknown;
    }
}

size_t DiagRequestLength(SimCommand command)
{
    switch (command) {
    case SimCommand::HandShake: return DIAG_HANDSHAKE_SIZE;
    case SimCommand::HandShakeSync: return 1;
    case SimCommand::BoardVersion: return 4;
    case SimCommand::IsoVersion: return 36;
    case SimCommand::SwitchToDownloader: return 1;
    case SimCommand::ChangeMode: return 3;
    case SimCommand::Reset: return 1;
    case SimCommand::Unlock: return 9;
    case SimCommand::NvBackup:
    case SimCommand::NvRestore: return 8;
    case SimCommand::NvRestoreStatus: return 36;
    default: return 0;
    }
}

// Checks run in order so the message names the first problem. Example: 0F 00 01 00 00 10 00
// followed by 4096 bytes is 4103 bytes long and gives address 0x00010000, length 4096.
bool ParseWriteRequest(const uint8_t* request, size_t length, CWriteRequest* out, std::string* problem)
{
    if (length < DIAG_WRITE_HEADER) {
        *problem = "write of " + std::to_string(length) + " bytes is shorter than its 7-byte header";
        return false;
    }
    const uint32_t blockLength = ReadBe16(request + 5);
    if (blockLength == 0 || blockLength > DIAG_WRITE_BLOCK) {
        *problem = "write block length " + std::to_string(blockLength) + " is not between 1 and 4096";
        return false;
    }
    if (static_cast<uint64_t>(length) != DIAG_WRITE_HEADER + static_cast<uint64_t>(blockLength)) {
        *problem = "write block length " + std::to_string(blockLength) + " but " +
                   std::to_string(length - DIAG_WRITE_HEADER) + " data bytes";
        return false;
    }
    out->m_nAddress = ReadBe32(request + 1);
    out->m_nLength = blockLength;
    out->m_pData = request + DIAG_WRITE_HEADER;
    return true;
}

}  // namespace sim

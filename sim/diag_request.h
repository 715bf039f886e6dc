#pragma once
// Diagnostic requests as the wireless module receives them (frame payloads):
//   handshake            133 bytes  26 00 00 <marker, 4 bytes LE> 00 x 126
//   handshake sync         1 byte   26 (sent alone before an unlock, never answered)
//   board version          4 bytes  4B C9 03 FF
//   dashboard version     36 bytes  4B C9 24 FF 00 x 32
//   switch to downloader   1 byte   3A
//   change mode            3 bytes  29 <mode> 00
//   reset                  1 byte   0A
//   unlock                 9 bytes  0B <code, 8 bytes>
//   NV backup / restore    8 bytes  4B C8 1E FF m m 00 00   (m 00 backup, 01 restore)
//   NV restore status     36 bytes  4B C9 21 FF 00 x 32
//   write             7 + n bytes  0F <address BE32> <n BE16> <n data bytes>, 1 <= n <= 4096

#include "sim/sim_command.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

inline constexpr size_t DIAG_HANDSHAKE_SIZE = 133;
inline constexpr size_t DIAG_WRITE_HEADER = 7;
inline constexpr uint32_t DIAG_WRITE_BLOCK = 4096;

// Which command a request is, by its first bytes (not its length). The
// handshake opcode alone, as a one-byte request, is the sync byte.
SimCommand ClassifyDiagRequest(const uint8_t* request, size_t length);

// The exact request length of a command; 0 for the write, whose length
// depends on its block.
size_t DiagRequestLength(SimCommand command);

struct CWriteRequest {
    uint32_t m_nAddress = 0;
    uint32_t m_nLength = 0;
    const uint8_t* m_pData = nullptr;
};

// Checks the write's layout: the length field between 1 and 4096 and equal to
// the data that follows. On failure `problem` says what is wrong.
bool ParseWriteRequest(const uint8_t* request, size_t length, CWriteRequest* out, std::string* problem);

}  // namespace sim

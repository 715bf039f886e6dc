// The diagnostic reply parsers on arbitrary replies of up to 512 bytes (the
// size of the reply buffer): they must read only within the reply, and the
// texts they take must respect their limits and stop bytes.
#include "diag/diag_command.h"
#include "diag/diag_reply_parser.h"

#include <cstdlib>
#include <vector>

namespace {

void CheckText(const std::string& text, size_t max)
{
    if (text.size() > max)
        std::abort();
    for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == 0x00 || b == 0x0A || b == 0x0D || b == 0xFF)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > DIAG_RESP_SIZE)
        return 0;
    // A copy of exactly the reply's size, so that a read past it is caught.
    const std::vector<uint8_t> reply(data, data + size);
    const auto length = static_cast<uint32_t>(size);

    ClassifyDiagReply(size > 0 ? reply[0] : DIAG_RESP_FILL);
    const CHandShakeReply handShake = ParseHandShakeReply(reply.data(), length, DIAG_HANDSHAKE_MARKER);
    if (handShake.outcome != HandShakeOutcome::TooShort && length < DIAG_HANDSHAKE_REPLY_MIN)
        std::abort();
    if (const auto board = ParseBoardVersionReply(reply.data(), length))
        CheckText(*board, DIAG_BOARD_VERSION_TEXT_MAX);
    if (const auto iso = ParseIsoVersionReply(reply.data(), length))
        CheckText(iso->strText, DIAG_ISO_VERSION_TEXT_MAX);
    if (const auto nv = ParseNvBackupRestoreReply(reply.data(), length))
        NvFailureText(nv->nCode);
    ParseNvRestoreStatusReply(reply.data(), length);
    return 0;
}

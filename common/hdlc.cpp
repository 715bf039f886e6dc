/*
 * Frames payloads for the wire. HdlcEncode escapes each payload byte and the two-byte check
 * sequence and closes the frame with a flag. HdlcDecode strips the flags, undoes the escapes and
 * checks the CRC residue. HdlcEscapeAppend lets a caller build a frame piecewise, carrying the
 * output position and running CRC between calls.
 */
#include "common/hdlc.h"

#include "common/crc16.h"

namespace {

inline bool NeedsEscape(uint8_t b) { return b == HDLC_FLAG || b == HDLC_ESCAPE; }

// Each flag or escape byte becomes two bytes, so out may need twice the input length plus the
// flags.
inline uint32_t PutEscaped(uint8_t* out, uint32_t i, uint8_t b)
{
    if (NeedsEscape(b)) {
        out[i++] = HDLC_ESCAPE;
        out[i++] = static_cast<uint8_t>(b ^ HDLC_ESCAPE_XOR);
    } else {
        out[i++] = b;
    }
    return i;
}

}  // namespace

int32_t HdlcEncode(const uint8_t* payload, uint32_t length, uint8_t* out, int leadingFlag)
{
    uint32_t i = 0;
    if (leadingFlag)
        out[i++] = HDLC_FLAG;
    uint16_t crc = CRC16_INIT;
    for (uint32_t k = 0; k < length; ++k) {
        const uint8_t b = payload[k];
        i = PutEscaped(out, i, b);
        // The CRC runs over the unescaped bytes.
        crc = Crc16Update(crc, b);
    }
    const uint16_t fcs = static_cast<uint16_t>(crc ^ 0xFFFF);
    // The check sequence goes low byte first, escaped like the payload; this order makes the
    // decoder's running CRC end on CRC16_GOOD_RESIDUE.
    i = PutEscaped(out, i, static_cast<uint8_t>(fcs & 0xFF));
    i = PutEscaped(out, i, static_cast<uint8_t>(fcs >> 8));
    out[i++] = HDLC_FLAG;
    return static_cast<int32_t>(i);
}

uint32_t HdlcDecode(const uint8_t* frame, uint32_t length, uint8_t* out)
{
    uint32_t end = length;
    if (end > 0 && frame[end - 1] == HDLC_FLAG)
        --end;
    uint32_t i = (length > 0 && frame[0] == HDLC_FLAG) ? 1 : 0;

    // The write index n never passes the read index i, so out may alias frame.
    uint32_t n = 0;
    uint16_t crc = CRC16_INIT;
    while (i < end) {
        uint8_t b = frame[i++];
        if (b == HDLC_ESCAPE) {
            if (i == end)
                return 0;
            b = static_cast<uint8_t>(frame[i++] ^ HDLC_ESCAPE_XOR);
        }
        out[n++] = b;
        crc = Crc16Update(crc, b);
    }
    // The two check bytes are dropped from the length. Fewer than 3 bytes means no payload, so an
    // empty payload also returns 0.
    if (crc != CRC16_GOOD_RESIDUE || n < 3)
        return 0;
    return n - 2;
}

void HdlcEscapeAppend(uint8_t* out, uint32_t* position, const uint8_t* data, uint32_t length,
                      uint16_t* runningCrc)
{
    uint32_t i = *position;
    uint16_t crc = *runningCrc;
    for (uint32_t k = 0; k < length; ++k) {
        const uint8_t b = data[k];
        i = PutEscaped(out, i, b);
        crc = Crc16Update(crc, b);
    }
    *position = i;
    *runningCrc = crc;
}

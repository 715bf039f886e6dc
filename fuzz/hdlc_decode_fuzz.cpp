// Frame decoding on arbitrary bytes: it must stay within its buffers (the
// output is sized exactly to the input), decoding in place must agree with
// decoding into a separate buffer, and the payload of a valid frame must
// survive a re-encode and decode.
#include "common/hdlc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const auto length = static_cast<uint32_t>(size);

    std::vector<uint8_t> out(size);
    const uint32_t n = HdlcDecode(data, length, out.data());

    std::vector<uint8_t> inPlace(data, data + size);
    if (HdlcDecode(inPlace.data(), length, inPlace.data()) != n)
        std::abort();
    if (n == 0)
        return 0;
    if (n + 2 > size || std::memcmp(out.data(), inPlace.data(), n + 2) != 0)
        std::abort();

    // Round trip of the payload that was found.
    std::vector<uint8_t> frame(HdlcMaxFrameSize(n));
    const int32_t frameLength = HdlcEncode(out.data(), n, frame.data(), data[0] & 1);
    if (frameLength <= 0 || static_cast<uint64_t>(frameLength) > HdlcMaxFrameSize(n))
        std::abort();
    std::vector<uint8_t> again(static_cast<size_t>(frameLength));
    if (HdlcDecode(frame.data(), static_cast<uint32_t>(frameLength), again.data()) != n ||
        std::memcmp(again.data(), out.data(), n) != 0)
        std::abort();
    return 0;
}

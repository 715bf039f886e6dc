#pragma once
// Puts the wireless module's write blocks back together: each run of blocks
// that continue one another is one image at its load address. A block written
// again (a retried write) replaces the bytes it covers. The bytes kept are
// capped, since the addresses and lengths come from the wire.

#include "sim/sim_command.h"

#include <cstdint>
#include <map>

namespace sim {

class CImageAssembler {
public:
    explicit CImageAssembler(uint64_t capBytes) : m_nCapBytes(capBytes) {}

    // False (nothing stored) when the block would take the total over the cap.
    bool Write(uint32_t address, const uint8_t* data, uint32_t length);

    // Load address -> bytes, in address order.
    const std::map<uint64_t, Bytes>& Images() const { return m_images; }
    uint64_t StoredBytes() const { return m_nStored; }
    bool Empty() const { return m_images.empty(); }

private:
    uint64_t m_nCapBytes;
    uint64_t m_nStored = 0;
    std::map<uint64_t, Bytes> m_images;
};

}  // namespace sim

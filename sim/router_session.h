#pragma once
// One TCP connection to the simulated router: frames go to the router module
// (download packets) or through it to the wireless module; after a begin
// packet the announced number of bytes is the raw router image, hashed as it
// comes, and the result packet follows it after the configured delay. No I/O
// here: bytes in, bytes to send out.

#include "sim/frame_splitter.h"
#include "sim/reply_encoder.h"
#include "sim/router_module.h"
#include "sim/sha256.h"

#include "packages/package_layout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class CRouterSession {
public:
    CRouterSession(CRouterModule& router, uint32_t id);

    void OnReceive(const uint8_t* data, size_t length, uint64_t nowMs, std::vector<COutgoing>& out);
    // The same, one piece at a time: handles the bytes up to the end of the
    // next frame (or of the raw image) and returns how many it used, at least
    // one unless `length` is 0. One piece makes at most one reply, so that a
    // caller can stop taking requests while its output is backed up.
    size_t OnReceiveSome(const uint8_t* data, size_t length, uint64_t nowMs, std::vector<COutgoing>& out);
    // Gives up an image whose bytes stopped coming.
    void OnTick(uint64_t nowMs);
    // The connection ended: an image still coming is recorded as incomplete.
    void OnClose(uint64_t nowMs);

    // When OnTick next has something to do.
    std::optional<uint64_t> NextDeadline() const;
    bool InRawImage() const { return m_bRaw; }

private:
    void OnFrame(uint64_t nowMs, std::vector<COutgoing>& out);
    void EndImage(uint64_t nowMs, bool complete, std::vector<COutgoing>* out);

    CRouterModule& m_router;
    uint32_t m_nId;
    CFrameSplitter m_splitter;
    Bytes m_payload;

    bool m_bRaw = false;
    uint32_t m_nAnnounced = 0;
    uint64_t m_nRawReceived = 0;
    uint64_t m_nLastRawMs = 0;
    CSha256 m_rawHash;
    // The image's first bytes, where its kind word lies.
    std::array<uint8_t, ROUTER_KIND_MIN_DATA> m_head{};
};

}  // namespace sim

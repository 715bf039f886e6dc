#pragma once
// The diagnostic protocol's retry count, pause and time-outs, in one place.
// These are the real values; the channel's Write and Read and SleepMs scale
// them through common/timing.h, so tests can run them faster.

#include <cstdint>

// Tries of one command; a final error reply ends them early.
inline constexpr int DIAG_TRIES = 5;
// Pause after every failed try, the last one included.
inline constexpr uint32_t DIAG_RETRY_PAUSE_MS = 200;
// Send time-out of every diagnostic frame.
inline constexpr uint32_t DIAG_SEND_TIMEOUT_MS = 3000;
// Read time-out of every command but the handshake.
inline constexpr uint32_t DIAG_READ_TIMEOUT_MS = 3000;
// The handshake waits longer: it is the first command after the module restarts.
inline constexpr uint32_t DIAG_HANDSHAKE_READ_TIMEOUT_MS = 6000;

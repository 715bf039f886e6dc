#pragma once
// Error codes of the program and their texts. System failures carry errno
// values; the outcomes of a timed wait keep their own numbers. ERR_CANCELLED
// shares its number with EPERM, so the ports report EPERM as EACCES and 1
// always means cancelled there; an errno value from anywhere else has its
// text from GetSystemErrorText.

#include <cstdint>
#include <string>

inline constexpr int32_t ERR_CANCELLED = 1;       // a waiting receive was woken by Cancel
inline constexpr int32_t WSA_WAIT_TIMEOUT = 258;  // a TCP receive waited out its time-out
inline constexpr int32_t WSA_IO_PENDING = 997;    // a send (or UDP receive) waited out its time-out

// The text of a code: the fixed text of the three wait outcomes, the system's
// text of an errno value, or "Unknow Error Code: %d\n" (code as signed decimal).
// The string belongs to the function (one per thread) and is replaced by the
// next call on the same thread.
const std::string& GetErrorText(uint32_t code);

// The system's text of an errno value, never a wait outcome's: EPERM (1)
// gives "Operation not permitted", not the cancel's text. An unknown value
// gives "Unknow Error Code: %d\n".
std::string GetSystemErrorText(int error);

#pragma once
// The simulator's log: one line per event on standard error, with the time of
// day in milliseconds, so that a person watching a run sees what the tool sent.

#include <cstdarg>

enum class SimLogLevel { Error = 0, Info = 1, Debug = 2 };

// Lines above this level are not written (default Info).
void SetSimLogLevel(SimLogLevel level);

void SimLog(SimLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

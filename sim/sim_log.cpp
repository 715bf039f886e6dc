/*
 * Writes log lines to standard error, dropping those above a global level. Each kept line is
 * stamped with the local time of day and its milliseconds. The level is an atomic, so it can be
 * changed while other threads log.
 */
#include "sim/sim_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {
std::atomic<int> g_level{static_cast<int>(SimLogLevel::Info)};
}

void SetSimLogLevel(SimLogLevel level) { g_level.store(static_cast<int>(level)); }

void SimLog(SimLogLevel level, const char* format, ...)
{
    // A higher number means more detail: at the default Info (1), Debug (2) lines are dropped.
    if (static_cast<int>(level) > g_level.load())
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the current second, 0 to 999, later padded to three digits: 7 becomes
    // "007", 45 becomes "045".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);

    char text[1024];
    va_list args;
    va_start(args, format);
    // A message longer than 1023 characters is cut short by vsnprintf, which still ends it with a
    // NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write per line so that lines of two simulators sharing a terminal do not mix.
    std::string line = std::string("gateway-sim ") + stamp + "." + (ms < 100 ? (ms < 10 ? "00" : "0") : "") +
                       std::to_string(ms) + (level == SimLogLevel::Error ? " error: " : " ") + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

#include "common/error_text.h"

#include <cstdio>
#include <cstring>

const std::string& GetErrorText(uint32_t code)
{
    // One string per thread: the Check thread and the upgrade worker may both
    // ask, and each uses its text before asking again.
    thread_local std::string text;

    switch (static_cast<int32_t>(code)) {
    case ERR_CANCELLED:
        text = "The operation was cancelled.";
        return text;
    case WSA_WAIT_TIMEOUT:
        text = "The wait operation timed out.";
        return text;
    case WSA_IO_PENDING:
        text = "The operation did not complete within its time-out.";
        return text;
    default:
        break;
    }

    text = GetSystemErrorText(static_cast<int32_t>(code));
    return text;
}

std::string GetSystemErrorText(int error)
{
    if (const char* system = strerrordesc_np(error))
        return system;
    char unknown[48];
    std::snprintf(unknown, sizeof unknown, "Unknow Error Code: %d\n", error);
    return unknown;
}

#include "transport/socket_handle.h"

#include "common/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Only EPERM changes: its number is the one that means a cancelled receive.
TEST(PortErrorCode, KeepsEveryErrnoButEpermWhichBecomesEacces)
{
    static_assert(EPERM == ERR_CANCELLED, "the collision this guards against");
    struct Case {
        int error;
        int32_t kept;
    };
    const Case cases[] = {
        {EPERM, EACCES}, {EACCES, EACCES}, {0, 0}, {EPIPE, EPIPE}, {ECONNRESET, ECONNRESET}, {ENETUNREACH, ENETUNREACH},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortErrorCode(c.error), c.kept) << c.error;
    // Copied: every call replaces the one string GetErrorText returns.
    const std::string cancelled = GetErrorText(ERR_CANCELLED);
    EXPECT_EQ(GetErrorText(static_cast<uint32_t>(PortErrorCode(EPERM))), std::string(strerrordesc_np(EACCES)));
    EXPECT_NE(GetErrorText(static_cast<uint32_t>(PortErrorCode(EPERM))), cancelled);
}

}  // namespace

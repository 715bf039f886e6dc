#include "transport/socket_handle.h"

#include "common/error_text.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A connected socket pair: the socket under test and its peer, kept open so
// that only a shutdown makes the socket report a hang-up.
struct SocketPair {
    SocketRef mine;
    SocketRef peer;
};

SocketPair MakeSocketPair()
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    return {std::make_shared<CSocketHandle>(ends[0]), std::make_shared<CSocketHandle>(ends[1])};
}

bool IsShutDown(const SocketRef& socket)
{
    pollfd p{socket->Fd(), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// A connect that a later Open's close ended clears only its own socket from
// the slot: the later Open's connecting socket stays within reach of a Close.
TEST(SocketSlot, AnEndingConnectClearsOnlyItsOwnConnectingSocket)
{
    const SocketPair first = MakeSocketPair();
    const SocketPair second = MakeSocketPair();
    ASSERT_TRUE(first.mine && second.mine);
    const SocketRef& earlier = first.mine;
    const SocketRef& later = second.mine;
    std::atomic<int32_t> lastError{0};
    CSocketSlot slot;
    ASSERT_TRUE(slot.SetConnecting(earlier, slot.Closes()));
    EXPECT_FALSE(IsShutDown(earlier));

    uint64_t closes = 0;
    EXPECT_EQ(slot.CloseSocket(lastError, &closes), 1);  // the later Open's close
    EXPECT_EQ(closes, 1u);
    EXPECT_TRUE(IsShutDown(earlier));
    EXPECT_FALSE(slot.SetConnecting(earlier, 0)) << "a connect begun before the close";
    ASSERT_TRUE(slot.SetConnecting(later, closes));
    EXPECT_FALSE(IsShutDown(later));

    slot.ClearConnecting(earlier);
    EXPECT_EQ(slot.Connecting(), later);
    EXPECT_EQ(slot.CloseSocket(lastError), 1);
    EXPECT_TRUE(IsShutDown(later)) << "the close reached the later connect";

    slot.ClearConnecting(later);
    EXPECT_EQ(slot.Connecting(), nullptr);
    EXPECT_EQ(lastError.load(), 0);
}

}  // namespace

// CDiagCaller::Execute against a scripted peer on loopback: the reply classes,
// the tries, the pauses between them and the log lines.

#include "diag_fixture.h"

#include <cstring>

namespace diagtest {
namespace {

using Step = CScriptedPeer::Step;

// Most rows use the board request as its own filter, so a reply is taken only if it begins with
// these same four bytes.
const Bytes kBoardRequest = B({0x4B, 0xC9, 0x03, 0xFF});
// A well-formed answer: the request bytes padded to 66 bytes in all, which matches the expected
// length 66 that the board rows pass.
const Bytes kBoardAnswer = Padded({0x4B, 0xC9, 0x03, 0xFF}, 66, '7');
// The reset request is filtered on 0x02 rather than on itself, and it is sent with the leading
// flag.
const Bytes kResetRequest = B({0x0A});

// Rows repeat a step six times where Execute makes at most five tries, so the tries are limited by
// Execute, not by the script running out.
std::vector<Step> Repeat(const Step& step, size_t times) { return std::vector<Step>(times, step); }

// One row per reply pattern. In result, 1 means the reply was taken and 0 means Execute gave up;
// log lists the log lines in order.
struct ExecuteCase {
    const char* name;
    Bytes request;
    Bytes filter;
    uint32_t expectedLen;
    int leadingFlag;
    std::vector<Step> script;
    int result;
    size_t tries;  // frames the peer received
    // A pause follows each try that may be retried, including the fifth. A final error ends at
    // once with no pause. For example, two refusals and then a final 14 give 3 tries and 2 pauses.
    int pauses;
    std::vector<std::string> log;
    Bytes reply;  // m_resp on success
};

// Lets gtest print a failing row by its name instead of dumping its bytes.
void PrintTo(const ExecuteCase& row, std::ostream* os) { *os << row.name; }

// The exact line logged when a reply passes the filter but has the wrong length. It has no
// "Execute#n>" prefix, so the rows repeat it once per try. For example, a 67-byte answer to the
// board request gives LengthError(66, 67).
std::string LengthError(int expected, int actual)
{
    return "CDiagCaller::Execute> Response's Length Error(Expect:" + std::to_string(expected) +
           " Actual:" + std::to_string(actual) + ")";
}

// "Execute#1> what" to "Execute#count> what".
std::vector<std::string> Lines(const std::string& what, int count)
{
    std::vector<std::string> lines;
    // Counting starts at 1 to match the try numbers in Execute's log. For example, Lines("Read
    // Fail", 5) gives five lines for five failed tries.
    for (int i = 1; i <= count; ++i)
        lines.push_back("Execute#" + std::to_string(i) + "> " + what);
    return lines;
}

// The longest reply that is kept: a 600-byte reply comes back as exactly these first 512 bytes.
const Bytes kAnswer512 = Padded({0x26}, 512, 0x55);

// Refusals and missing replies are retried up to five tries. The final errors 13, 14 and 15 stop
// at the try they arrive in. A refusal is logged as its first three bytes in hex, in parentheses.
// When the filter passes over some frames of a step, the matching frame in that step is still
// taken within a single try.
const ExecuteCase kCases[] = {
    {"answer at the first try", kBoardRequest, kBoardRequest, 66, 0, {{kBoardAnswer}}, 1, 1, 0, {}, kBoardAnswer},
    {"final error 13 at the first try", kBoardRequest, kBoardRequest, 66, 0,
     Repeat({B({0x13, 0x4B, 0xC9, 0x03, 0xFF})}, 5), 0, 1, 0, {"Execute#1> 13"}, {}},
    {"final error 14 at the first try", kBoardRequest, kBoardRequest, 66, 0,
     Repeat({B({0x14, 0x4B, 0xC9, 0x03, 0xFF})}, 5), 0, 1, 0, {"Execute#1> 14"}, {}},
    {"final error 15 at the first try", kBoardRequest, kBoardRequest, 66, 0,
     Repeat({B({0x15, 0x4B, 0xC9, 0x03, 0xFF})}, 5), 0, 1, 0, {"Execute#1> 15"}, {}},
    {"final error after two refusals", kBoardRequest, kBoardRequest, 66, 0,
     {{B({0x18, 0x4B, 0xC9, 0x03, 0xFF})}, {B({0x18, 0x4B, 0xC9, 0x03, 0xFF})}, {B({0x14, 0x4B, 0xC9, 0x03, 0xFF})},
      {kBoardAnswer}},
     0, 3, 2, {"Execute#1> (18 4B C9)", "Execute#2> (18 4B C9)", "Execute#3> 14"}, {}},
    {"refusal 18 at every try", kBoardRequest, kBoardRequest, 66, 0, Repeat({B({0x18, 0x4B, 0xC9, 0x03, 0xFF})}, 6),
     0, 5, 5, Lines("(18 4B C9)", 5), {}},
    {"refusal 03 at every try", kResetRequest, B({0x02}), 1, 1, Repeat({B({0x03, 0x0A, 0x00})}, 6), 0, 5, 5,
     Lines("(03 0A 00)", 5), {}},
    {"two-byte refusal 18 3A shows CD as its third byte", B({0x3A}), B({0x3A}), 1, 0, Repeat({B({0x18, 0x3A})}, 6), 0,
     5, 5, Lines("(18 3A CD)", 5), {}},
    {"answer one byte too long at every try", kBoardRequest, kBoardRequest, 66, 0,
     Repeat({Padded({0x4B, 0xC9, 0x03, 0xFF}, 67)}, 6), 0, 5, 5,
     std::vector<std::string>(5, LengthError(66, 67)), {}},
    {"answer one byte too short, then right", kBoardRequest, kBoardRequest, 66, 0,
     {{Padded({0x4B, 0xC9, 0x03, 0xFF}, 65)}, {kBoardAnswer}}, 1, 2, 1, {LengthError(66, 65)}, kBoardAnswer},
    {"no reply at any try", kBoardRequest, kBoardRequest, 66, 0, {}, 0, 5, 5, Lines("Read Fail", 5), {}},
    {"no reply, then an answer", kBoardRequest, kBoardRequest, 66, 0, {{}, {kBoardAnswer}}, 1, 2, 1,
     {"Execute#1> Read Fail"}, kBoardAnswer},
    {"refusal, then an answer", kBoardRequest, kBoardRequest, 66, 0,
     {{B({0x18, 0x4B, 0xC9, 0x03, 0xFF})}, {kBoardAnswer}}, 1, 2, 1, {"Execute#1> (18 4B C9)"}, kBoardAnswer},
    {"expected length 0 accepts one byte", B({0x26}), B({0x26}), 0, 0, {{B({0x26})}}, 1, 1, 0, {}, B({0x26})},
    {"expected length 0 accepts 512 bytes", B({0x26}), B({0x26}), 0, 0, {{kAnswer512}}, 1, 1, 0, {}, kAnswer512},
    {"a reply longer than the buffer is cut to 512 bytes", B({0x26}), B({0x26}), 0, 0,
     {{Padded({0x26}, 600, 0x55)}}, 1, 1, 0, {}, kAnswer512},
    {"frames that do not fit the filter are passed over", kBoardRequest, kBoardRequest, 66, 0,
     {{Padded({0x4B, 0xC9, 0x24, 0xFF}, 66), kBoardAnswer, Padded({0x4B, 0xC9, 0x21, 0xFF}, 36)}}, 1, 1, 0, {},
     kBoardAnswer},
    {"the leading flag is sent when asked", kResetRequest, B({0x02}), 1, 1, {{B({0x02})}}, 1, 1, 0, {}, B({0x02})},
};

// gtest builds a fresh fixture for each row, so the script, the log and the pause count start
// empty for every case.
class ExecuteTest : public DiagPeerTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteTest, TriesPausesAndLogLines)
{
    const ExecuteCase& c = GetParam();
    // The script and the filter must both be in place before Execute, because Execute sends and
    // reads within the call.
    m_peer.SetScript(c.script);
    SetFilter(m_channel, c.filter);

    const int result = m_caller.Execute(c.request.data(), static_cast<uint32_t>(c.request.size()), c.expectedLen,
                                        c.leadingFlag, DIAG_READ_TIMEOUT_MS);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(RetryPauses(), c.pauses);
    // The peer must have received exactly as many frames as there were tries. A missing or extra
    // frame fails the size check before the frames are compared.
    const std::vector<CReceivedFrame> sent = Sent(c.tries);
    ASSERT_EQ(sent.size(), c.tries);
    // Every try must resend the unchanged request with the same flag.
    for (const CReceivedFrame& frame : sent) {
        EXPECT_EQ(frame.payload, c.request);
        EXPECT_EQ(frame.bLeadingFlag, c.leadingFlag != 0);
    }
    // Only a taken reply is compared; the failing rows have no reply to check.
    if (c.result == 1) {
        ASSERT_EQ(m_caller.m_nRespLen, c.reply.size());
        EXPECT_EQ(Bytes(m_caller.m_resp, m_caller.m_resp + m_caller.m_nRespLen), c.reply);
        // The rest of the buffer was filled before the read.
        for (size_t i = c.reply.size(); i < DIAG_RESP_SIZE; ++i)
            ASSERT_EQ(m_caller.m_resp[i], DIAG_RESP_FILL) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ExecuteTest, ::testing::ValuesIn(kCases), RowName());

// A default-built channel is closed, so every write fails. Execute still tries five times and
// pauses after each failure, and nothing reaches the peer.
TEST_F(DiagPeerTest, ClosedChannelFailsEveryWriteAndPausesAfterEach)
{
    CFramedChannel closed;
    // The caller is pointed away from the fixture's loopback channel. The local channel has to
    // outlive the Execute call below.
    m_caller.m_pChannel = &closed;
    const Bytes request = kBoardRequest;

    EXPECT_EQ(m_caller.Execute(request.data(), 4, 66, 0, DIAG_READ_TIMEOUT_MS), 0);

    EXPECT_EQ(Log(), Lines("Write Fail", 5));
    EXPECT_EQ(RetryPauses(), 5);
    EXPECT_TRUE(m_peer.Received().empty());
}

}  // namespace
}  // namespace diagtest

// The nine diagnostic operations against a scripted peer on loopback: what
// each sends and with which filter, the checks on each reply, the outputs and
// the log lines.

#include "common/byte_order.h"
#include "diag_fixture.h"

#include <clocale>
#include <functional>
#include <memory>
#include <utility>

namespace diagtest {
namespace {

using Step = CScriptedPeer::Step;
using Call = std::function<int(CDiagCaller&)>;

// The same eight bytes follow 0x0B in the unlock frame that the tests expect the peer to receive.
const DiagUnlockCode kUnlockCode = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

Bytes HandShakeRequest()
{
    // 133 bytes, all zero except byte 0 (0x26) and the marker.
    Bytes request(133, 0);
    request[0] = 0x26;
    // The marker is written little-endian into bytes 3 to 6.
    WriteLe32(request.data() + 3, DIAG_HANDSHAKE_MARKER);
    return request;
}

// A handshake reply of `size` bytes (the module sends 133).
Bytes HandShakeReply(uint8_t status, uint8_t downloader, uint8_t offline, size_t size = 133,
                     uint32_t marker = DIAG_HANDSHAKE_MARKER)
{
    // The buffer is at least 16 bytes long so the writes up to byte 15 stay in range; the resize
    // then cuts it to size. For example, with size 15 the fields are written into 16 bytes and
    // then byte 15 (offline) is dropped.
    Bytes reply(std::max<size_t>(size, 16), 0);
    reply[0] = 0x26;
    WriteLe32(reply.data() + 3, marker);
    reply[9] = status;
    reply[14] = downloader;
    reply[15] = offline;
    reply.resize(size);
    return reply;
}

Bytes BoardVersionReply(const Bytes& text)
{
    // A 4-byte header padded to 66 bytes; the text starts at byte 4 and is capped at 62 bytes (66
    // − 4), so it can't run past the end.
    Bytes reply = Padded({0x4B, 0xC9, 0x03, 0xFF}, 66);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 62), reply.begin() + 4);
    return reply;
}

Bytes IsoVersionReply(uint8_t noVersion, const Bytes& text)
{
    // 260 bytes, the length the caller expects (its length error shows "Expect:260"); byte 4 is
    // the no-version flag, and the text runs from byte 5, capped at 255 (260 − 5).
    Bytes reply = Padded({0x4B, 0xC9, 0x24, 0xFF}, 260);
    reply[4] = noVersion;
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 255), reply.begin() + 5);
    return reply;
}

Bytes NvReply(bool restore, uint8_t byte5, uint8_t byte6)
{
    Bytes reply = Padded({0x4B, 0xC8, 0x1E, 0xFF}, 8);
    // Byte 4 is 1 for a restore and 0 for a backup; bytes 5 and 6 carry the result.
    reply[4] = restore ? 1 : 0;
    reply[5] = byte5;
    reply[6] = byte6;
    return reply;
}

Bytes RestoreStatusReply(uint8_t byte5, uint8_t byte6)
{
    // 36 bytes, of which only bytes 5 and 6 are set by each case.
    Bytes reply = Padded({0x4B, 0xC9, 0x21, 0xFF}, 36);
    reply[5] = byte5;
    reply[6] = byte6;
    return reply;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Tries are numbered from 1, as the caller's log lines are. For example, count 2 gives "Execute#1>
// x" and "Execute#2> x".
std::vector<std::string> ExecuteLines(const std::string& what, int count)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back("Execute#" + std::to_string(i) + "> " + what);
    return lines;
}

// `a` is taken by value, so the call returns a new concatenation and neither argument changes.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- What each operation sends, with which filter, and its answer ----------

struct RequestCase {
    const char* name;
    Call call;
    // frames lists the payloads with their leading flags; filter lists the bytes the channel's
    // queue must hold as its expected reply prefix once the call returns.
    std::vector<CReceivedFrame> frames;  // what the peer receives, in order
    Bytes filter;
    // One Step per frame the peer answers; the unlock row has an empty first step for its 26
    // frame.
    std::vector<Step> script;
    std::vector<std::string> log;
};

// gtest prints a failing parameter with this, so only the row's name appears instead of the
// struct's bytes.
void PrintTo(const RequestCase& row, std::ostream* os) { *os << row.name; }

// Some filters don't match the request: reset sends 0x0A but filters on 0x02, and the dashboard
// and restore-status requests are padded to 36 bytes while filtering on only the 4-byte header.
// DIAG_HandShake's first argument sets the leading flag.
const RequestCase kRequestCases[] = {
    {"handshake", [](CDiagCaller& d) { int a = 0, b = 0; return d.DIAG_HandShake(0, &a, &b); },
     {{HandShakeRequest(), false}}, B({0x26, 0x00, 0x00, 0x4B}), {{HandShakeReply(0, 0, 0)}},
     {"DIAG_HandShake: (0,0)"}},
    {"handshake with the leading flag", [](CDiagCaller& d) { int a = 0, b = 0; return d.DIAG_HandShake(1, &a, &b); },
     {{HandShakeRequest(), true}}, B({0x26, 0x00, 0x00, 0x4B}), {{HandShakeReply(0, 0, 0)}},
     {"DIAG_HandShake: (0,0)"}},
    {"board version", [](CDiagCaller& d) { return d.DIAG_QueryBoardVersion(nullptr); },
     {{B({0x4B, 0xC9, 0x03, 0xFF}), false}}, B({0x4B, 0xC9, 0x03, 0xFF}), {{BoardVersionReply(Text("1.2.0.7"))}},
     {"Firmware Version: 1.2.0.7"}},
    {"dashboard version", [](CDiagCaller& d) { return d.DIAG_QueryISOVersion(nullptr); },
     {{Padded({0x4B, 0xC9, 0x24, 0xFF}, 36), false}}, B({0x4B, 0xC9, 0x24, 0xFF}),
     {{IsoVersionReply(0, Text("3.0.1.2"))}}, {"Dashboard Version: 3.0.1.2"}},
    {"switch to the downloader", [](CDiagCaller& d) { return d.DIAG_SwitchToDownloader(); }, {{B({0x3A}), false}},
     B({0x3A}), {{B({0x3A})}}, {}},
    {"change to offline mode", [](CDiagCaller& d) { return d.DIAG_ChangeMode(DIAG_MODE_OFFLINE); },
     {{B({0x29, 0x01, 0x00}), false}}, B({0x29, 0x01, 0x00}), {{B({0x29, 0x01, 0x00})}}, {}},
    {"reset", [](CDiagCaller& d) { return d.DIAG_Reset(); }, {{B({0x0A}), true}}, B({0x02}), {{B({0x02})}}, {}},
    {"unlock", [](CDiagCaller& d) { return d.DIAG_Unlock(kUnlockCode); },
     {{B({0x26}), true}, {B({0x0B, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}), true}}, B({0x02}),
     {{}, {B({0x02})}}, {}},
    {"NV backup", [](CDiagCaller& d) { return d.DIAG_NV_BackupRestore(true); },
     {{B({0x4B, 0xC8, 0x1E, 0xFF, 0x00, 0x00, 0x00, 0x00}), false}}, B({0x4B, 0xC8, 0x1E, 0xFF}),
     {{NvReply(false, 0, 0)}}, {}},
    {"NV restore", [](CDiagCaller& d) { return d.DIAG_NV_BackupRestore(false); },
     {{B({0x4B, 0xC8, 0x1E, 0xFF, 0x01, 0x01, 0x00, 0x00}), false}}, B({0x4B, 0xC8, 0x1E, 0xFF}),
     {{NvReply(true, 0, 0)}}, {}},
    {"NV restore status", [](CDiagCaller& d) { return d.DIAG_NV_QueryRestoreStatus(); },
     {{Padded({0x4B, 0xC9, 0x21, 0xFF}, 36), false}}, B({0x4B, 0xC9, 0x21, 0xFF}), {{RestoreStatusReply(1, 0)}},
     {"DIAG_NV_QueryRestoreStatus: Restore Success"}},
};

class OperationRequestTest : public DiagPeerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(OperationRequestTest, SendsItsRequestWithItsFilterAndSucceeds)
{
    const RequestCase& c = GetParam();
    m_peer.SetScript(c.script);
    // A signal left over from an earlier exchange: the operation's own reset
    // clears it, so its first read waits for the reply.
    m_channel.m_queue.m_frameEvent.Set();

    // Each row's script answers correctly at the first try.
    EXPECT_EQ(c.call(m_caller), 1);

    EXPECT_EQ(Log(), c.log);
    // Success at the first try leaves no retry pause.
    EXPECT_EQ(RetryPauses(), 0);
    // Sent waits up to 5 s for the peer to hold the expected number of frames, so the size check
    // below fails rather than hangs if fewer arrived.
    const std::vector<CReceivedFrame> sent = Sent(c.frames.size());
    ASSERT_EQ(sent.size(), c.frames.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].payload, c.frames[i].payload) << "frame " << i;
        EXPECT_EQ(sent[i].bLeadingFlag, c.frames[i].bLeadingFlag) << "frame " << i;
    }
    // The filter is read from the queue after the call, so it shows the last filter the operation
    // set.
    ASSERT_EQ(m_channel.m_queue.m_expectedLen.load(), c.filter.size());
    for (size_t i = 0; i < c.filter.size(); ++i)
        EXPECT_EQ(m_channel.m_queue.m_expected[i].load(), c.filter[i]) << "filter byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationRequestTest, ::testing::ValuesIn(kRequestCases), RowName());

// ---- The failure line of each operation -------------------------------------

struct FailureCase {
    const char* name;
    Call call;
    std::string line;
};

void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

const FailureCase kFailureCases[] = {
    {"handshake", [](CDiagCaller& d) { int a = 0, b = 0; return d.DIAG_HandShake(0, &a, &b); },
     "DIAG_HandShake: Write or Read Fail"},
    {"board version", [](CDiagCaller& d) { return d.DIAG_QueryBoardVersion(nullptr); },
     "DIAG_QueryBoardVersion: Write or Read Fail"},
    {"dashboard version", [](CDiagCaller& d) { return d.DIAG_QueryISOVersion(nullptr); },
     "DIAG_QueryISOVersion: Write or Read Fail"},
    {"switch to the downloader", [](CDiagCaller& d) { return d.DIAG_SwitchToDownloader(); },
     "DIAG_SwitchToDownloader: Write or Read Fail"},
    {"change mode", [](CDiagCaller& d) { return d.DIAG_ChangeMode(DIAG_MODE_OFFLINE); },
     "DIAG_ChangeMode: Write or Read Fail"},
    {"reset", [](CDiagCaller& d) { return d.DIAG_Reset(); }, "DIAG_Reset: Write or Read Fail"},
    // The unlock's single 26 frame fails to go as well, and the tries follow.
    {"unlock", [](CDiagCaller& d) { return d.DIAG_Unlock(kUnlockCode); }, "DIAG_Unlock: Write or Read Fail"},
    {"NV backup", [](CDiagCaller& d) { return d.DIAG_NV_BackupRestore(true); }, "Backup NV: Write or Read Fail"},
    {"NV restore", [](CDiagCaller& d) { return d.DIAG_NV_BackupRestore(false); }, "Restore NV: Write or Read Fail"},
    {"NV restore status", [](CDiagCaller& d) { return d.DIAG_NV_QueryRestoreStatus(); },
     "DIAG_NV_QueryRestoreStatus: Write or Read Fail"},
};

class OperationFailureTest : public DiagPeerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OperationFailureTest, ClosedChannelGivesFiveWriteFailuresAndTheOperationsLine)
{
    // With the channel closed, every send fails, whichever operation runs.
    m_channel.Close();

    EXPECT_EQ(GetParam().call(m_caller), 0);

    // Exactly five Execute lines for every row, the unlock included, so its failed 26 frame adds
    // no line.
    EXPECT_EQ(Log(), ExecuteLines("Write Fail", 5) + std::vector<std::string>{GetParam().line});
    // One pause follows every failed try, the fifth included.
    EXPECT_EQ(RetryPauses(), 5);
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationFailureTest, ::testing::ValuesIn(kFailureCases), RowName());

// ---- Handshake checks --------------------------------------------------------

struct HandShakeCase {
    const char* name;
    std::vector<Step> script;
    int result;
    int bInDownloader;
    int bOffline;
    // tries is the number of handshake frames the peer must have received, one per try.
    size_t tries;
    int pauses;
    std::vector<std::string> log;
};

void PrintTo(const HandShakeCase& row, std::ostream* os) { *os << row.name; }

Bytes WithByte(Bytes bytes, size_t offset, uint8_t value)
{
    // `bytes` is a copy, so the reply passed in is left unchanged.
    bytes[offset] = value;
    return bytes;
}

// Every failing row expects both flags set to 1 from their start value of 7. A reply of 16 bytes
// is the shortest accepted, since offline is byte 15. A 2 in byte 14 still gives downloader 0. A
// reply starting 0x15 ends after one try, while a reply starting 0x18 is retried after one pause.
const HandShakeCase kHandShakeCases[] = {
    {"15 bytes are too short", {{HandShakeReply(0, 0, 0, 15)}}, 0, 1, 1, 1, 0,
     {"DIAG_HandShake: Response Length = 15 (too short)"}},
    {"16 bytes are enough", {{HandShakeReply(0, 0, 0, 16)}}, 1, 0, 0, 1, 0, {"DIAG_HandShake: (0,0)"}},
    {"another marker is a format error", {{HandShakeReply(0, 0, 0, 133, DIAG_HANDSHAKE_MARKER ^ 0x00010000)}}, 0, 1, 1,
     1, 0, {"DIAG_HandShake: Response's format error"}},
    {"marker's highest byte differs", {{HandShakeReply(0, 0, 0, 133, DIAG_HANDSHAKE_MARKER ^ 0x80000000)}}, 0, 1, 1,
     1, 0, {"DIAG_HandShake: Response's format error"}},
    {"byte 7 not zero is a format error", {{WithByte(HandShakeReply(0, 0, 0), 7, 1)}}, 0, 1, 1, 1, 0,
     {"DIAG_HandShake: Response's format error"}},
    {"byte 8 not zero is a format error", {{WithByte(HandShakeReply(0, 0, 0), 8, 0x80)}}, 0, 1, 1, 1, 0,
     {"DIAG_HandShake: Response's format error"}},
    // Bytes 1-2 are part of the filter: such a reply never reaches the
    // handshake, and every try waits out its read time-out.
    {"byte 1 not zero does not fit the filter", std::vector<Step>(5, {WithByte(HandShakeReply(0, 0, 0), 1, 1)}), 0,
     1, 1, 5, 5, ExecuteLines("Read Fail", 5) + std::vector<std::string>{"DIAG_HandShake: Write or Read Fail"}},
    {"status 3", {{HandShakeReply(3, 0, 0)}}, 0, 1, 1, 1, 0, {"DIAG_HandShake: status = 3"}},
    {"status 255", {{HandShakeReply(255, 1, 1)}}, 0, 1, 1, 1, 0, {"DIAG_HandShake: status = 255"}},
    {"byte 14 is 2 and byte 15 is 1", {{HandShakeReply(0, 2, 1)}}, 1, 0, 1, 1, 0, {"DIAG_HandShake: (0,1)"}},
    {"in the downloader and online", {{HandShakeReply(0, 1, 0)}}, 1, 1, 0, 1, 0, {"DIAG_HandShake: (1,0)"}},
    {"in the downloader and offline", {{HandShakeReply(0, 1, 1)}}, 1, 1, 1, 1, 0, {"DIAG_HandShake: (1,1)"}},
    {"final error 15", {{B({0x15, 0x26, 0x00, 0x00, 0x4B})}}, 0, 1, 1, 1, 0,
     {"Execute#1> 15", "DIAG_HandShake: Write or Read Fail"}},
    {"refused, then accepted", {{B({0x18, 0x26, 0x00, 0x00, 0x4B})}, {HandShakeReply(0, 0, 1)}}, 1, 0, 1, 2, 1,
     {"Execute#1> (18 26 00)", "DIAG_HandShake: (0,1)"}},
};

class HandShakeTest : public DiagPeerTest, public ::testing::WithParamInterface<HandShakeCase> {};

TEST_P(HandShakeTest, ChecksTheReplyAndSetsTheFlags)
{
    const HandShakeCase& c = GetParam();
    m_peer.SetScript(c.script);
    // Starting at 7, which no case expects, shows that each handshake writes both flags, on
    // failure as well.
    int bInDownloader = 7;
    int bOffline = 7;

    EXPECT_EQ(m_caller.DIAG_HandShake(0, &bInDownloader, &bOffline), c.result);

    EXPECT_EQ(bInDownloader, c.bInDownloader);
    EXPECT_EQ(bOffline, c.bOffline);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(RetryPauses(), c.pauses);
    // Sent waits for c.tries frames, and the size check confirms that no more tries were made than
    // the row expects.
    EXPECT_EQ(Sent(c.tries).size(), c.tries);
}

INSTANTIATE_TEST_SUITE_P(Replies, HandShakeTest, ::testing::ValuesIn(kHandShakeCases), RowName());

// ---- Version texts -----------------------------------------------------------

struct VersionCase {
    const char* name;
    bool bDashboard;  // DIAG_QueryISOVersion, else DIAG_QueryBoardVersion
    std::vector<Step> script;
    bool bNullOutput;
    int result;
    // Left empty when bNullOutput is set, since nothing is written there.
    std::string text;  // the output
    std::vector<std::string> log;
};

void PrintTo(const VersionCase& row, std::ostream* os) { *os << row.name; }

// The board text is kept to 31 bytes and the dashboard text to 128; these strings are exactly
// those limits.
const std::string k31(31, 'A');
const std::string k128(128, 'D');

// A byte 00, 0A, 0D or FF ends the text. Percent signs pass through to the output and the log
// unchanged. A null output still logs the text. A nonzero no-version byte (1 or 2) gives "No
// version" with no log line. A 259-byte reply fails its length check at all five tries.
const VersionCase kVersionCases[] = {
    {"firmware text up to 00", false, {{BoardVersionReply(Text(std::string("1.2.0.7\0xyz", 11)))}}, false, 1, "1.2.0.7",
     {"Firmware Version: 1.2.0.7"}},
    {"firmware text up to 0A", false, {{BoardVersionReply(Text("1.2\nxyz"))}}, false, 1, "1.2",
     {"Firmware Version: 1.2"}},
    {"firmware text up to 0D", false, {{BoardVersionReply(Text("1.2\rxyz"))}}, false, 1, "1.2",
     {"Firmware Version: 1.2"}},
    {"firmware text up to FF", false, {{BoardVersionReply(Text("1.2\xFFxyz"))}}, false, 1, "1.2",
     {"Firmware Version: 1.2"}},
    {"firmware text of 31 bytes without a stop", false, {{BoardVersionReply(Text(k31 + "BCDEFGHIJKLMNOPQRSTUVWXYZ"))}},
     false, 1, k31, {"Firmware Version: " + k31}},
    {"firmware text empty", false, {{BoardVersionReply(Text(std::string(1, '\0')))}}, false, 1, "",
     {"Firmware Version: "}},
    {"firmware text with percent signs", false, {{BoardVersionReply(Text("V%s%d%n%%1"))}}, false, 1, "V%s%d%n%%1",
     {"Firmware Version: V%s%d%n%%1"}},
    {"firmware to a null output", false, {{BoardVersionReply(Text("1.2.0.7"))}}, true, 1, "",
     {"Firmware Version: 1.2.0.7"}},
    {"firmware not read", false, {{B({0x13, 0x4B, 0xC9, 0x03, 0xFF})}}, false, 0, "Failed to read",
     {"Execute#1> 13", "DIAG_QueryBoardVersion: Write or Read Fail"}},
    {"firmware not read to a null output", false, {{B({0x13, 0x4B, 0xC9, 0x03, 0xFF})}}, true, 0, "",
     {"Execute#1> 13", "DIAG_QueryBoardVersion: Write or Read Fail"}},
    {"dashboard text up to 00", true, {{IsoVersionReply(0, Text("3.0.1.2"))}}, false, 1, "3.0.1.2",
     {"Dashboard Version: 3.0.1.2"}},
    {"dashboard text up to 0A", true, {{IsoVersionReply(0, Text("3.0\n1"))}}, false, 1, "3.0",
     {"Dashboard Version: 3.0"}},
    {"dashboard text up to 0D", true, {{IsoVersionReply(0, Text("3.0\r1"))}}, false, 1, "3.0",
     {"Dashboard Version: 3.0"}},
    {"dashboard text up to FF", true, {{IsoVersionReply(0, Text("3.0\xFF" "1"))}}, false, 1, "3.0",
     {"Dashboard Version: 3.0"}},
    {"dashboard text of 200 bytes is cut to 128", true, {{IsoVersionReply(0, Text(k128 + std::string(72, 'E')))}},
     false, 1, k128, {"Dashboard Version: " + k128}},
    {"dashboard text with a percent sign", true, {{IsoVersionReply(0, Text("3.0 100%s"))}}, false, 1, "3.0 100%s",
     {"Dashboard Version: 3.0 100%s"}},
    {"no dashboard version", true, {{IsoVersionReply(1, Text("3.0.1.2"))}}, false, 1, "No version", {}},
    {"no dashboard version to a null output", true, {{IsoVersionReply(2, {})}}, true, 1, "", {}},
    {"dashboard to a null output", true, {{IsoVersionReply(0, Text("3.0.1.2"))}}, true, 1, "",
     {"Dashboard Version: 3.0.1.2"}},
    {"dashboard not read", true, {{Padded({0x4B, 0xC9, 0x24, 0xFF}, 259)}}, false, 0, "Failed to read",
     std::vector<std::string>(5, "CDiagCaller::Execute> Response's Length Error(Expect:260 Actual:259)") +
         std::vector<std::string>{"DIAG_QueryISOVersion: Write or Read Fail"}},
};

class VersionTest : public DiagPeerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, TakesTheTextAndLogsItUnchanged)
{
    const VersionCase& c = GetParam();
    std::vector<Step> script = c.script;
    // Copies the last step so each of the five tries gets the same answer; one-step rows then also
    // cover the retries.
    script.resize(5, script.back());  // the same answer at every try
    m_peer.SetScript(script);
    std::string text;

    const int result =
        c.bDashboard ? m_caller.DIAG_QueryISOVersion(c.bNullOutput ? nullptr : &text)
                     : m_caller.DIAG_QueryBoardVersion(c.bNullOutput ? nullptr : &text);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionTest, ::testing::ValuesIn(kVersionCases), RowName());

// The module's 8-bit text is taken in the locale's codeset and kept as UTF-8.
TEST_F(DiagPeerTest, VersionTextIsConvertedFromTheLocalesCodeset)
{
    // The string returned by setlocale may be overwritten by the next setlocale call, so it is
    // copied before the locale changes.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::string text;

    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    m_peer.SetScript({{BoardVersionReply(Text("1.0\xE9"))}});
    EXPECT_EQ(m_caller.DIAG_QueryBoardVersion(&text), 1);
    // Under "C" the byte E9 has no character, and the conversion puts '?' in its place.
    EXPECT_EQ(text, "1.0?");  // ASCII lacks the byte E9

    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    m_peer.SetScript({{IsoVersionReply(0, Text("3.0 \xC3\xA9t\xC3\xA9"))}});
    EXPECT_EQ(m_caller.DIAG_QueryISOVersion(&text), 1);
    // Under C.UTF-8 the bytes are valid UTF-8 and pass unchanged.
    EXPECT_EQ(text, "3.0 \xC3\xA9t\xC3\xA9");

    // The locale is restored before the log check, so a failed expectation can't leave later tests
    // under a changed locale.
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(Log(), (std::vector<std::string>{"Firmware Version: 1.0?", "Dashboard Version: 3.0 \xC3\xA9t\xC3\xA9"}));
}

// ---- NV backup and restore ---------------------------------------------------

struct NvCase {
    const char* name;
    bool bBackup;
    Step answer;
    int result;
    std::vector<std::string> log;
};

void PrintTo(const NvCase& row, std::ostream* os) { *os << row.name; }

// A reply fails when byte 5 or byte 6 is nonzero (code 3 with byte 5 zero still fails). Codes 1 to
// 4 have a text line and others have none. A reply starting with 0x14 ends the restore after one
// try with the Execute and failure lines.
const NvCase kNvCases[] = {
    {"backup succeeds", true, {NvReply(false, 0, 0)}, 1, {}},
    {"backup code 1", true, {NvReply(false, 1, 1)}, 0, {"Backup NV: 单板状态不正确"}},
    {"backup code 2", true, {NvReply(false, 1, 2)}, 0, {"Backup NV: 不存在有效的备份"}},
    {"backup code 3", true, {NvReply(false, 1, 3)}, 0, {"Backup NV: CRC校验失败"}},
    {"backup code 4", true, {NvReply(false, 1, 4)}, 0, {"Backup NV: NV操作失败"}},
    {"backup code 5 has no line", true, {NvReply(false, 1, 5)}, 0, {}},
    {"backup code 255 has no line", true, {NvReply(false, 1, 255)}, 0, {}},
    {"backup byte 5 alone fails without a line", true, {NvReply(false, 1, 0)}, 0, {}},
    {"backup code 3 with byte 5 zero", true, {NvReply(false, 0, 3)}, 0, {"Backup NV: CRC校验失败"}},
    {"restore succeeds", false, {NvReply(true, 0, 0)}, 1, {}},
    {"restore code 1", false, {NvReply(true, 1, 1)}, 0, {"Restore NV: 单板状态不正确"}},
    {"restore code 2", false, {NvReply(true, 1, 2)}, 0, {"Restore NV: 不存在有效的备份"}},
    {"restore code 3", false, {NvReply(true, 1, 3)}, 0, {"Restore NV: CRC校验失败"}},
    {"restore code 4", false, {NvReply(true, 1, 4)}, 0, {"Restore NV: NV操作失败"}},
    {"restore code 9 has no line", false, {NvReply(true, 1, 9)}, 0, {}},
    {"restore refused for good", false, {B({0x14, 0x4B, 0xC8, 0x1E, 0xFF})}, 0,
     {"Execute#1> 14", "Restore NV: Write or Read Fail"}},
};

class NvBackupRestoreTest : public DiagPeerTest, public ::testing::WithParamInterface<NvCase> {};

TEST_P(NvBackupRestoreTest, ReadsTheResultAndItsCode)
{
    const NvCase& c = GetParam();
    m_peer.SetScript({c.answer});

    EXPECT_EQ(m_caller.DIAG_NV_BackupRestore(c.bBackup), c.result);

    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Sent(1).size(), 1u);  // a reply of the right length ends the tries, whatever it says
    EXPECT_EQ(RetryPauses(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, NvBackupRestoreTest, ::testing::ValuesIn(kNvCases), RowName());

struct RestoreStatusCase {
    const char* name;
    uint8_t byte5;
    uint8_t byte6;
    int result;
    std::string line;
};

void PrintTo(const RestoreStatusCase& row, std::ostream* os) { *os << row.name; }

// When byte 5 is 0 the result is 1 with "No Backup", whatever byte 6 holds. Only 1 with byte 6 at
// 0 means restored; 1 with byte 6 set, or 2, gives "Restore Fail" and 0.
const RestoreStatusCase kRestoreStatusCases[] = {
    {"no backup", 0, 0, 1, "DIAG_NV_QueryRestoreStatus: No Backup to Restore"},
    {"no backup whatever byte 6", 0, 7, 1, "DIAG_NV_QueryRestoreStatus: No Backup to Restore"},
    {"restored", 1, 0, 1, "DIAG_NV_QueryRestoreStatus: Restore Success"},
    {"backup not restored", 1, 1, 0, "DIAG_NV_QueryRestoreStatus: Restore Fail"},
    {"byte 5 is 2", 2, 0, 0, "DIAG_NV_QueryRestoreStatus: Restore Fail"},
};

class RestoreStatusTest : public DiagPeerTest, public ::testing::WithParamInterface<RestoreStatusCase> {};

TEST_P(RestoreStatusTest, ReadsBytes5And6)
{
    const RestoreStatusCase& c = GetParam();
    m_peer.SetScript({{RestoreStatusReply(c.byte5, c.byte6)}});

    EXPECT_EQ(m_caller.DIAG_NV_QueryRestoreStatus(), c.result);

    EXPECT_EQ(Log(), std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreStatusTest, ::testing::ValuesIn(kRestoreStatusCases), RowName());

// ---- Unlock, switch to the downloader ------------------------------------------

TEST_F(DiagPeerTest, UnlockSendsItsSingle26FrameOnceBeforeAllTries)
{
    // Six steps, one per frame: the 26 frame, then the five unlock tries, each answered with the
    // same refusal.
    m_peer.SetScript(std::vector<Step>(6, {B({0x03, 0x0B, 0x10})}));

    EXPECT_EQ(m_caller.DIAG_Unlock(kUnlockCode), 0);

    // The refusal to the 26 frame is not read; each unlock frame gets its own.
    const std::vector<CReceivedFrame> sent = Sent(6);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].payload, B({0x26}));
    EXPECT_TRUE(sent[0].bLeadingFlag);
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].payload, B({0x0B, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}));
        EXPECT_TRUE(sent[i].bLeadingFlag);
    }
    // Five refused tries give five pauses, and the log has one line per try plus the failure line.
    EXPECT_EQ(RetryPauses(), 5);
    EXPECT_EQ(Log().size(), 6u);
    EXPECT_EQ(Log().back(), "DIAG_Unlock: Write or Read Fail");
}

// Forwards everything to the real port but fails the first send.
class CFirstSendFailsPort : public INetPort {
public:
    // Takes shared ownership of the wrapped port, which stays alive as long as this wrapper does.
    explicit CFirstSendFailsPort(std::shared_ptr<INetPort> inner) : m_inner(std::move(inner)) {}
    int Send(const uint8_t* data, uint32_t length, uint32_t timeoutMs) override
    {
        // exchange reads and clears the flag in one atomic step, so exactly one Send, the first,
        // returns 0 without reaching the inner port.
        if (m_bFailNext.exchange(false))
            return 0;
        return m_inner->Send(data, length, timeoutMs);
    }
    int Receive(uint8_t* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs) override
    {
        return m_inner->Receive(buffer, size, received, timeoutMs);
    }
    int Close() override { return m_inner->Close(); }
    int SetConfig(const std::string& address, uint32_t port) override { return m_inner->SetConfig(address, port); }
    int Open() override { return m_inner->Open(); }
    int GetType() override { return m_inner->GetType(); }
    int Cancel() override { return m_inner->Cancel(); }
    int Shutdown() override { return m_inner->Shutdown(); }

private:
    std::shared_ptr<INetPort> m_inner;
    std::atomic<bool> m_bFailNext{true};
};

TEST_F(DiagPeerTest, UnlockGoesOnWhenItsSingle26FrameFailsToGo)
{
    // The reader is stopped while the port is swapped, then restarted so it reads through the
    // wrapper.
    m_channel.StopReader();
    m_channel.m_pPort.store(std::make_shared<CFirstSendFailsPort>(m_channel.m_pPort.load()));
    ASSERT_TRUE(m_channel.StartReader());
    // A single step, since only the unlock frame reaches the peer.
    m_peer.SetScript({{B({0x02})}});

    EXPECT_EQ(m_caller.DIAG_Unlock(kUnlockCode), 1);

    // The 26 frame never left, so the first frame the peer holds is the unlock frame, and its
    // failure adds no log line.
    const std::vector<CReceivedFrame> sent = Sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload[0], 0x0B);
    EXPECT_TRUE(Log().empty());
}

TEST_F(DiagPeerTest, SwitchToDownloaderRefusedWithTwoBytes)
{
    // A two-byte refusal, given at each of the five tries.
    m_peer.SetScript(std::vector<Step>(5, {B({0x18, 0x3A})}));

    EXPECT_EQ(m_caller.DIAG_SwitchToDownloader(), 0);

    // Each try logs three bytes in parentheses although the reply has two, the same line at every
    // try.
    EXPECT_EQ(Log(), ExecuteLines("(18 3A CD)", 5) +
                         std::vector<std::string>{"DIAG_SwitchToDownloader: Write or Read Fail"});
    EXPECT_EQ(RetryPauses(), 5);
}

}  // namespace
}  // namespace diagtest

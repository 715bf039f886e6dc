// The wireless module's replies and every fault option that concerns them,
// seen as the tool sees them: requests written framed on the channel, replies
// read through the reader thread and the response queue with the tool's filter.
#include "common/timing.h"
#include "diag_link.h"
#include "sim_test_support.h"
#include "transport/router_packet.h"
#include "transport/router_udp_client.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using simtest::Bytes;
using simtest::CDiagLink;

// Passed to the fixture's constructor for every scenario, so all scenarios run with the same
// value.
constexpr uint32_t kDivisor = 10;
// The unlock code sent by every unlock step that expects an acknowledgement; its bytes are exactly
// those that the "unlock code checked" scenario passes as --unlock-code 0102030405060708, so the
// all-zero code in that scenario is refused and this one accepted.
const Bytes kCode = {1, 2, 3, 4, 5, 6, 7, 8};

// What a reply must look like; -1 leaves a field unchecked.
struct Expect {
    // False means Exchange must return nothing: the write failed, or no reply passed the filter
    // before the read timeout.
    bool answered = true;
    int firstByte = -1;
    int length = -1;
    int at = -1;  // a byte at this offset ...
    int value = -1;  // ... must have this value
};

// One action of a scenario, carried out in order on one link to one simulator, so an earlier
// step's state (unlocked, restarted, dropped) shapes the later replies.
struct Step {
    Bytes request;
    // Handed to the channel's Write as 1 or 0; only reset and unlock steps set it, through
    // AskLead.
    bool leadingFlag = false;
    Expect expect;
    // The test then skips the request and polls with WaitModule, failing the scenario if the
    // module never answers.
    bool waitForModule = false;  // instead of a request: wait until command 10 is echoed
};

// Plain request, no leading flag.
Step Ask(Bytes request, Expect expect) { return {std::move(request), false, expect, false}; }
// Same as Ask but with the leading flag set, as used for reset and unlock.
Step AskLead(Bytes request, Expect expect) { return {std::move(request), true, expect, false}; }
Step WaitForModule() { return {{}, false, {}, true}; }

// kNone checks only that nothing came back; kAck wants exactly the single byte 0x02; kRefusal
// wants a 3-byte reply starting with 0x03.
constexpr Expect kNone{false};
constexpr Expect kAck{true, 0x02, 1};
constexpr Expect kRefusal{true, 0x03, 3};
// Checks one byte only; first byte and length stay unchecked.
Expect Byte(int at, int value) { return {true, -1, -1, at, value}; }
Expect First(int firstByte, int length = -1) { return {true, firstByte, length}; }

struct Scenario {
    const char* name;
    std::vector<std::string> options;
    std::vector<Step> steps;
};

// Lets gtest show the scenario's name in failure messages instead of dumping the struct's bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// A 64-byte write payload of one repeated value; 64 is why the second block is written at 0x1040,
// right after the first at 0x1000.
Bytes Block(uint8_t fill) { return Bytes(64, fill); }

// Each scenario gets a fresh simulator, so options never carry over. In "block unanswered" the
// retried write is acknowledged as 02 00 00 10 00, the address 0x1000 with its high byte first,
// which is why byte 3 must be 0x10.
const Scenario kScenarios[] = {
    {"normal handshake", {}, {Ask(simtest::HandshakeRequest(), {true, 0x26, 133, 14, 0}), Ask(simtest::HandshakeRequest(), Byte(15, 0))}},
    {"in downloader", {"--in-downloader"}, {Ask(simtest::HandshakeRequest(), Byte(14, 1)), Ask(simtest::HandshakeRequest(), Byte(15, 1))}},
    {"offline", {"--offline"}, {Ask(simtest::HandshakeRequest(), Byte(15, 1)), Ask(simtest::HandshakeRequest(), Byte(14, 0))}},
    {"handshake status", {"--handshake-status", "3,1"}, {Ask(simtest::HandshakeRequest(), Byte(9, 3)), Ask(simtest::HandshakeRequest(), Byte(9, 0))}},
    {"short handshake", {"--reply-length", "handshake=15"}, {Ask(simtest::HandshakeRequest(), First(0x26, 15))}},
    {"handshake unanswered once", {"--no-answer", "handshake,1"}, {Ask(simtest::HandshakeRequest(), kNone), Ask(simtest::HandshakeRequest(), First(0x26))}},
    {"handshake error", {"--error-reply", "handshake=0x14"}, {Ask(simtest::HandshakeRequest(), First(0x14, 17))}},
    {"board version error", {"--error-reply", "board-version=0x13"}, {Ask(simtest::BoardVersionRequest(), First(0x13, 5))}},
    {"dashboard version error", {"--error-reply", "iso-version=0x15"}, {Ask(simtest::IsoVersionRequest(), First(0x15))}},
    {"change mode refused once", {"--error-reply", "change-mode=0x18,1"}, {Ask(simtest::ChangeModeRequest(1), First(0x18)), Ask(simtest::ChangeModeRequest(1), First(0x29, 3))}},
    {"restore status refused", {"--error-reply", "nv-restore-status=0x18"}, {Ask(simtest::NvRestoreStatusRequest(), First(0x18))}},
    {"switch refused: no restart", {"--error-reply", "switch-downloader=0x14"}, {Ask(simtest::SwitchToDownloaderRequest(), First(0x14)), Ask(simtest::HandshakeRequest(), Byte(14, 0))}},
    {"reset refused", {"--error-reply", "reset=0x03"}, {AskLead(simtest::ResetRequest(), kRefusal)}},
    {"unlock refused", {"--in-downloader", "--error-reply", "unlock=0x03"}, {AskLead(simtest::UnlockRequest(kCode), kRefusal)}},
    {"unlock code checked", {"--in-downloader", "--unlock-code", "0102030405060708"},
     {AskLead(simtest::UnlockRequest(Bytes(8, 0)), kRefusal), AskLead(simtest::UnlockRequest(kCode), kAck)}},
    {"firmware version", {"--firmware-version", "9.8.7.6"}, {Ask(simtest::BoardVersionRequest(), {true, 0x4B, 66, 4, '9'})}},
    {"board version too long", {"--reply-length", "board-version=67"}, {Ask(simtest::BoardVersionRequest(), First(0x4B, 67))}},
    {"dashboard version", {"--dashboard-version", "4.3.2.1"}, {Ask(simtest::IsoVersionRequest(), {true, 0x4B, 260, 5, '4'})}},
    {"no dashboard version", {"--no-dashboard-version"}, {Ask(simtest::IsoVersionRequest(), Byte(4, 1))}},
    {"NV backup fails", {"--nv-backup-fail", "1"}, {Ask(simtest::NvBackupRestoreRequest(false), Byte(6, 1))}},
    {"NV restore fails", {"--nv-restore-fail", "4"},
     {Ask(simtest::NvBackupRestoreRequest(false), Byte(6, 0)), Ask(simtest::NvBackupRestoreRequest(true), Byte(6, 4))}},
    {"restore status", {"--restore-status", "2,0"}, {Ask(simtest::NvRestoreStatusRequest(), Byte(5, 2))}},
    {"block refused", {"--in-downloader", "--refuse-block", "2,1"},
     {AskLead(simtest::UnlockRequest(kCode), kAck), Ask(simtest::WriteRequest(0x1000, Block(1)), First(0x02, 5)),
      Ask(simtest::WriteRequest(0x1040, Block(2)), kRefusal), Ask(simtest::WriteRequest(0x1040, Block(2)), First(0x02, 5))}},
    {"block unanswered", {"--in-downloader", "--no-ack-block", "1,1"},
     {AskLead(simtest::UnlockRequest(kCode), kAck), Ask(simtest::WriteRequest(0x1000, Block(1)), kNone),
      Ask(simtest::WriteRequest(0x1000, Block(1)), {true, 0x02, 5, 3, 0x10})}},
    {"write before unlock", {"--in-downloader"}, {Ask(simtest::WriteRequest(0x1000, Block(1)), kRefusal)}},
    {"slow reply", {"--reply-delay-ms", "5000"}, {Ask(simtest::BoardVersionRequest(), kNone)}},
    {"damaged frames and garbage", {"--damaged-frames", "--garbage", "40"},
     {Ask(simtest::BoardVersionRequest(), First(0x4B, 66)), Ask(simtest::HandshakeRequest(), First(0x26, 133))}},
    {"restart and still in downloader", {"--in-downloader", "--still-in-downloader"},
     {AskLead(simtest::UnlockRequest(kCode), kAck), AskLead(simtest::ResetRequest(), kAck),
      Ask(simtest::HandshakeRequest(), kNone), WaitForModule(), Ask(simtest::HandshakeRequest(), Byte(14, 1))}},
    {"switch, restart, downloader", {},
     {Ask(simtest::SwitchToDownloaderRequest(), First(0x3A, 1)), WaitForModule(), Ask(simtest::HandshakeRequest(), Byte(14, 1)),
      Ask(simtest::BoardVersionRequest(), First(0x18))}},
    {"never back", {"--never-back", "1"}, {Ask(simtest::SwitchToDownloaderRequest(), First(0x3A)), Ask(simtest::HandshakeRequest(), kNone)}},
    {"connection dropped", {"--drop-after", "200"}, {Ask(simtest::HandshakeRequest(), First(0x26)), Ask(simtest::HandshakeRequest(), kNone)}},
};

// Each test instance starts its own simulator through the fixture and talks to it on the port it
// reports.
class DiagFaultsSim : public simtest::SimFixture<::testing::TestWithParam<Scenario>> {
protected:
    DiagFaultsSim() : SimFixture(kDivisor) {}
    // Polls the simulator's router side over UDP: it sleeps 2 s before each try and sends a check
    // request, up to 50 tries with a 2 s transaction timeout each. It returns true at the first
    // transaction that succeeds, so a module that is restarting is given well over a minute.
    bool WaitModule()
    {
        // The loopback address and a fixed MAC go into the request; the client sends to the
        // simulator's own port, not the router default.
        const CIpAddress ip{{127, 0, 0, 1}};
        const CMacAddress mac{{0x02, 0x4B, 0x59, 0x58, 0x00, 0x01}};
        CRouterUdpClient client(ip, m_sim->Port());
        for (int i = 0; i < 50; ++i) {
            SleepMs(2000);
            client.m_request = BuildRouterRequest(ROUTER_CMD_CHECK, ip, mac);
            if (client.Transact(2000))
                return true;
        }
        return false;
    }
};

TEST_P(DiagFaultsSim, TheClientSeesTheReply)
{
    const Scenario& s = GetParam();
    // The scenario's options come first; the second list is the same for every scenario, so
    // restart timing does not vary between them.
    ASSERT_NO_FATAL_FAILURE(StartSim(s.options, {"--restart-ms", "3000"}));
    CDiagLink link(m_sim->Port());
    ASSERT_TRUE(link.Open());

    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        // Failure messages then name the step, counting from 1.
        SCOPED_TRACE("step " + std::to_string(i + 1));
        if (step.waitForModule) {
            ASSERT_TRUE(WaitModule());
            continue;
        }
        // The filter is derived from the request just as the tool derives it. The 3000 ms read
        // timeout is why "slow reply", delayed 5000 ms, expects nothing.
        const auto reply = link.Exchange(step.request, CDiagLink::FilterFor(step.request), step.leadingFlag, 3000);
        const Expect& e = step.expect;
        // Stops the scenario on mismatch, since every later step assumes this one's outcome.
        ASSERT_EQ(reply.has_value(), e.answered);
        // An expected silence was confirmed above; nothing more to check.
        if (!reply)
            continue;
        if (e.firstByte >= 0) {
            EXPECT_EQ((*reply)[0], e.firstByte);
        }
        if (e.length >= 0) {
            EXPECT_EQ(static_cast<int>(reply->size()), e.length);
        }
        if (e.at >= 0) {
            // Guards the index before reading; a reply shorter than the offset fails here rather
            // than reading past the end.
            ASSERT_LT(static_cast<size_t>(e.at), reply->size());
            EXPECT_EQ((*reply)[static_cast<size_t>(e.at)], e.value);
        }
    }
}

// Test names come from the scenario names, with each character that is not a letter or digit
// turned into an underscore, because gtest accepts only those; "switch refused: no restart"
// becomes "switch_refused__no_restart".
INSTANTIATE_TEST_SUITE_P(Scenarios, DiagFaultsSim, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace

/*
 * Tests sim::CRouterSession, the per-connection stream handler, on top of a CRouterModule built
 * from a parsed command line. Bytes go in through OnReceive in chosen chunk sizes, and the session
 * appends timed COutgoing entries to m_out. FramesDueBy replays the entries due by a given time in
 * due order, splits them on 0x7E flags and unframes each frame. A RutBegin download packet puts
 * the session in a raw image mode where bytes are hashed, not framed, until the announced length
 * arrives; a result packet is then scheduled after the result delay. OnTick and OnClose end an
 * image that stops short, and the JSON report carries the images and violations the tests check.
 */
#include "sim/router_session.h"

#include "packages/package_writer.h"
#include "sim/download_packet.h"
#include "sim/sha256.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using simtest::Bytes;

class RouterSession : public ::testing::Test {
protected:
    void Make(std::vector<std::string> args = {})
    {
        // A 200 ms result delay and a 1000 ms raw-image timeout; the expected due times below are
        // built on these two values.
        std::vector<const char*> argv = {"gateway-sim", "--result-delay-ms", "200", "--raw-timeout-ms", "1000"};
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        std::string error;
        ASSERT_EQ(sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &m_options, &error),
                  sim::ParseOutcome::Run)
            << error;
        m_router = std::make_unique<sim::CRouterModule>(m_options, m_report);
        m_session = std::make_unique<sim::CRouterSession>(*m_router, 1);
    }
    void Receive(const Bytes& bytes, size_t step = SIZE_MAX)
    {
        // step splits the input into calls of at most step bytes; the default SIZE_MAX sends it
        // all in one call.
        for (size_t at = 0; at < bytes.size(); at += step)
            m_session->OnReceive(bytes.data() + at, std::min(step, bytes.size() - at), m_now, m_out);
    }
    // All bytes due by `when`, in order, as the frames a reader would see
    // (nullopt for an invalid one).
    std::vector<std::optional<Bytes>> FramesDueBy(uint64_t when) const
    {
        // In due order, as the server sends them.
        std::vector<sim::COutgoing> due = m_out;
        // stable_sort keeps entries with equal due times in the order they were queued, so garbage
        // or a damaged copy stays ahead of the reply it belongs to.
        std::stable_sort(due.begin(), due.end(),
                         [](const sim::COutgoing& a, const sim::COutgoing& b) { return a.m_nDueMs < b.m_nDueMs; });
        Bytes stream;
        for (const sim::COutgoing& o : due)
            if (o.m_nDueMs <= when)
                stream.insert(stream.end(), o.m_bytes.begin(), o.m_bytes.end());
        std::vector<std::optional<Bytes>> frames;
        Bytes current;
        // Frames are delimited by 0x7E; empty runs between back-to-back flags are skipped, and
        // bytes after the last flag are not returned.
        for (uint8_t b : stream) {
            if (b != 0x7E) {
                current.push_back(b);
            } else if (!current.empty()) {
                frames.push_back(simtest::Unframe(current));
                current.clear();
            }
        }
        return frames;
    }
    nlohmann::ordered_json Json() const { return m_report.ToJson(); }

    sim::CSimOptions m_options;
    sim::CSimReport m_report;
    std::unique_ptr<sim::CRouterModule> m_router;
    std::unique_ptr<sim::CRouterSession> m_session;
    std::vector<sim::COutgoing> m_out;
    uint64_t m_now = 1000;
};

Bytes Image(size_t n)
{
    Bytes image(n);
    // Adding i >> 8 shifts the pattern each 256 bytes, so i * 7 alone does not make it repeat
    // every 256 bytes.
    for (size_t i = 0; i < n; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return image;
}

TEST_F(RouterSession, RawImageAfterABeginPacketIsHashedAndAnsweredAfterTheDelay)
{
    // Flag bytes inside the image are data, not frames.
    Bytes image = Image(7300 * 2 + 1);
    // A flag byte and an escape byte inside the image must be taken as plain data.
    image[5] = 0x7E;
    image[6] = 0x7D;
    // 1 MiB sends everything at once. 7300 and 1000 cut the image at and between those sizes, and
    // 3 cuts around the flag bytes and across the frame that follows.
    for (size_t step : {size_t(1) << 20, size_t(7300), size_t(1000), size_t(3)}) {
        m_options = {};
        m_report = sim::CSimReport();
        m_out.clear();
        Make();
        Bytes stream = simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 14601), true);
        stream.insert(stream.end(), image.begin(), image.end());
        // A frame right behind the image is a frame again.
        const Bytes after = simtest::Frame(simtest::BoardVersionRequest(), false);
        stream.insert(stream.end(), after.begin(), after.end());
        Receive(stream, step);

        const auto json = Json();
        ASSERT_EQ(json["router_images"].size(), 1u) << step;
        EXPECT_EQ(json["router_images"][0]["length"], 14601);
        EXPECT_EQ(json["router_images"][0]["complete"], true);
        EXPECT_EQ(json["router_images"][0]["sha256"], sim::Sha256Hex(image.data(), image.size()));
        // 4 is the default router result.
        EXPECT_EQ(json["router_images"][0]["result"], 4);

        const auto now = FramesDueBy(m_now);
        // The board version reply is due at once (66 bytes); the result joins at m_now + 200 as
        // the second frame.
        ASSERT_EQ(now.size(), 1u);  // the board version reply only
        EXPECT_EQ(now[0]->size(), 66u);
        const auto later = FramesDueBy(m_now + 200);
        ASSERT_EQ(later.size(), 2u);
        ASSERT_TRUE(later[1]);
        EXPECT_EQ(*later[1], sim::BuildRouterResultPacket(4));
    }
}

// Divided by the wait divisor, the result still comes no sooner than 50 ms
// after the image: the tool needs that long to be ready for it.
// After a successful APP image the router reports the version given for it
// (the APP image is the router's running software); other images, a failed
// result, no result, or --keep-versions leave the version of the start.
TEST_F(RouterSession, ASuccessfulAppImageChangesTheReportedVersion)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        ImageType type;
        const char* version;
    };
    const Case cases[] = {
        {"APP", {}, IMAGE_APP, "90.90.1.17-demo"},
        {"APP, version given", {"--router-version-after", "3.1.2.18"}, IMAGE_APP, "3.1.2.18"},
        {"BOOT", {}, IMAGE_BOOT, "90.90.1.16-demo"},
        {"customization", {}, IMAGE_CUSTOMIZATION, "90.90.1.16-demo"},
        {"APP refused", {"--router-result", "3"}, IMAGE_APP, "90.90.1.16-demo"},
        {"APP without result", {"--no-router-result"}, IMAGE_APP, "90.90.1.16-demo"},
        {"APP, versions kept", {"--keep-versions"}, IMAGE_APP, "90.90.1.16-demo"},
    };
    for (const Case& c : cases) {
        m_options = {};
        Make(c.args);
        Bytes image = Image(5000);
        // Only an image marked APP changes the reported version; BOOT and customization leave it.
        ASSERT_TRUE(SetRouterKind(image, c.type));
        Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 5000), true));
        // 7-byte chunks split the kind word across calls.
        Receive(image, 7);  // the kind word arrives in pieces
        // m_now is not advanced, so the version is settled when the image completes, not when the
        // result becomes due.
        EXPECT_EQ(m_router->Version(), c.version) << c.name;

        // What a discovery reports: the version field, 21 bytes from offset 11.
        std::vector<sim::COutgoing> replies;
        // A discovery with zero IP and MAC is still answered, which lets the reported version be
        // read back.
        const Bytes discover = simtest::Frame(simtest::RouterCommand(1, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}));
        m_router->OnDatagram(discover.data(), discover.size(), m_now, replies);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        const auto reply = simtest::Unframe(replies[0].m_bytes);
        ASSERT_TRUE(reply && reply->size() == 32u) << c.name;
        // c_str stops at the first NUL, so only the version text is compared.
        EXPECT_EQ(std::string(reply->begin() + 11, reply->begin() + 32).c_str(), std::string(c.version)) << c.name;
    }
    // An image too short to carry its kind word changes nothing.
    m_options = {};
    Make();
    Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 15), true));
    Receive(Bytes(15, 0xFF));
    EXPECT_EQ(m_router->Version(), "90.90.1.16-demo");
}

TEST_F(RouterSession, TheDividedResultDelayHasAFloor)
{
    struct Case {
        uint32_t divisor;
        const char* delayMs;
        uint64_t expectedMs;
    };
    // Worked examples: 2000 / 10 = 200, while 2000 / 1000 = 2 and 30000 / 1000000 are both raised
    // to the 50 ms floor. A delay of 30 with divisor 1000 stays 30, being below the floor from the
    // start, and 0 with divisor 1 stays 0.
    const Case cases[] = {
        {1, "2000", 2000}, {10, "2000", 200}, {1000, "2000", 50}, {1000000, "30000", 50},
        {1000, "30", 30},  // given below the floor: as given
        {1, "0", 0},
    };
    for (const Case& c : cases) {
        // The divisor is process-wide, so it is set back to 1 right after the begin packet, before
        // any assertion can leave the test with it still set.
        SetWaitDivisor(c.divisor);
        m_options = {};
        m_report = sim::CSimReport();
        m_out.clear();
        Make({"--result-delay-ms", c.delayMs});
        // A zero-length image completes at once, so the result is the only entry.
        Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 0), true));
        SetWaitDivisor(1);
        ASSERT_EQ(m_out.size(), 1u);
        EXPECT_EQ(m_out[0].m_nDueMs - m_now, c.expectedMs) << c.divisor << " " << c.delayMs;
        // Each entry is one frame with a flag at each end; stripping both gives what Unframe
        // takes.
        EXPECT_EQ(simtest::Unframe(Bytes(m_out[0].m_bytes.begin() + 1, m_out[0].m_bytes.end() - 1)),
                  sim::BuildRouterResultPacket(4));
    }
}

TEST_F(RouterSession, ResultFaults)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<size_t> resultLength;  // nullopt: no result packet
        int32_t result;
    };
    // --router-result 3 puts 3 in byte 30 of a 40-byte result, and --reply-length rut-begin=41
    // lengthens it to 41 bytes with the default 4. --no-router-result and one counted --no-answer
    // on rut-begin both leave no result frame.
    const Case cases[] = {
        {{"--router-result", "3"}, 40, 3},
        {{"--no-router-result"}, std::nullopt, 0},
        {{"--no-answer", "rut-begin,1"}, std::nullopt, 0},
        {{"--reply-length", "rut-begin=41"}, 41, 4},
    };
    for (const Case& c : cases) {
        m_options = {};
        m_report = sim::CSimReport();
        m_out.clear();
        Make(c.args);
        Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 3), true));
        // Three bytes complete the announced image.
        Receive({1, 2, 3});
        const auto frames = FramesDueBy(m_now + 200);
        if (!c.resultLength) {
            EXPECT_TRUE(frames.empty());
            EXPECT_TRUE(Json()["router_images"][0]["result"].is_null());
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]->size(), *c.resultLength);
        EXPECT_EQ(static_cast<int8_t>((*frames[0])[30]), c.result);
    }
}

TEST_F(RouterSession, AnImageOfNoBytesIsAnsweredAtOnceAndOthersKindsAreNotAnswered)
{
    Make();
    // Images announced by FwtBegin or FwtForce get no answer, even long after.
    Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::FwtBegin, 0), true));
    Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::FwtForce, 0), true));
    EXPECT_TRUE(FramesDueBy(m_now + 10000).empty());
    Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 0), true));
    EXPECT_EQ(FramesDueBy(m_now + 200).size(), 1u);
    EXPECT_EQ(Json()["router_images"][0]["length"], 0);
    // A zero-length image leaves raw mode straight away.
    EXPECT_FALSE(m_session->InRawImage());
}

TEST_F(RouterSession, AnImageThatStopsComingIsGivenUp)
{
    Make();
    Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 100), true));
    Receive(Bytes(40, 1));
    // The deadline is the 1000 ms raw timeout after the last bytes received at m_now.
    ASSERT_EQ(m_session->NextDeadline(), m_now + 1000);
    m_session->OnTick(m_now + 999);
    EXPECT_TRUE(m_session->InRawImage());
    m_session->OnTick(m_now + 1000);
    EXPECT_FALSE(m_session->InRawImage());
    const auto json = Json();
    EXPECT_EQ(json["router_images"][0]["complete"], false);
    // The report keeps the 40 bytes that did arrive.
    EXPECT_EQ(json["router_images"][0]["length"], 40);
    EXPECT_EQ(json["violations"][0]["kind"], "router image incomplete");
    EXPECT_TRUE(FramesDueBy(m_now + 100000).empty());

    // A connection closed in the middle of an image.
    Receive(simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 100), true));
    Receive(Bytes(10, 1));
    m_session->OnClose(m_now);
    EXPECT_EQ(Json()["router_images"][1]["length"], 10);
    EXPECT_EQ(Json()["router_images"][1]["complete"], false);
}

TEST_F(RouterSession, BadFramesAreReportedAndTheStreamGoesOn)
{
    Make();
    Bytes bad = simtest::Frame(simtest::BoardVersionRequest(), true);
    // One flipped bit inside the frame fails its check, giving a "bad frame" violation.
    bad[2] ^= 0x01;
    Receive(bad);
    // 20000 bytes without a flag exceed the frame length limit; the lone flag after it brings the
    // stream back into step.
    Receive(Bytes(20000, 0x11));  // no flag for too long
    Receive({0x7E});
    // 39 bytes instead of the 40 a download packet needs.
    Receive(simtest::Frame(Bytes(39, 0xFF), true));  // a download packet one byte short
    Receive(simtest::Frame(simtest::BoardVersionRequest(), true));
    const auto frames = FramesDueBy(m_now);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->size(), 66u);
    std::vector<std::string> kinds;
    const auto json = Json();
    for (const auto& v : json["violations"])
        kinds.push_back(v["kind"]);
    // Only the final board-version request is answered, and each bad input adds one violation, in
    // the order received.
    EXPECT_EQ(kinds, (std::vector<std::string>{"bad frame", "frame too long", "wrong request length"}));
}

TEST_F(RouterSession, WireFaultsPutInvalidFramesBeforeEachReply)
{
    // Each reply gets 50 bytes of garbage and a damaged copy in front of it, all held back by the
    // 300 ms reply delay.
    Make({"--damaged-frames", "--garbage", "50", "--reply-delay-ms", "300"});
    Receive(simtest::Frame(simtest::HandshakeRequest(), false));
    EXPECT_TRUE(FramesDueBy(m_now + 299).empty());
    const auto frames = FramesDueBy(m_now + 300);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(frames[0]);  // garbage
    EXPECT_FALSE(frames[1]);  // the damaged copy
    ASSERT_TRUE(frames[2]);
    // 133 bytes is the size of the handshake reply's payload.
    EXPECT_EQ(frames[2]->size(), 133u);
}

}  // namespace

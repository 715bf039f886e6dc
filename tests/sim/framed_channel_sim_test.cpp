// Router images through CFramedChannel to gateway-sim, as the engine sends
// them: the begin packet and the raw blocks with the reader stopped, then the
// result packet read through the reader and the response queue.
#include "common/byte_order.h"
#include "common/timing.h"
#include "sim/download_packet.h"
#include "sim/sha256.h"
#include "sim_test_support.h"
#include "transport/framed_channel.h"
#include "transport/net_port.h"

#include <gtest/gtest.h>

namespace {

using simtest::Bytes;
using simtest::CSimProcess;

constexpr uint32_t kDivisor = 10;
constexpr uint32_t kRawBlock = 7300;

// Unit data of a router image: a fixed pseudo-random stream, with flag and
// escape bytes in it, which raw data must carry unchanged.
Bytes UnitData(size_t length, uint32_t seed)
{
    Bytes data(length);
    uint32_t x = seed;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = static_cast<uint8_t>(x >> 24);
    }
    if (length > 2) {
        data[0] = 0x7E;
        data[length / 2] = 0x7D;
    }
    return data;
}

class FramedChannelSim : public simtest::SimFixture<> {
protected:
    FramedChannelSim() : SimFixture(kDivisor) {}
    void Start(const std::vector<std::string>& options)
    {
        ASSERT_NO_FATAL_FAILURE(StartSim(options, {"--result-delay-ms", "2000"}));
        ASSERT_TRUE(m_channel.Open("127.0.0.1", m_sim->Port(), PORT_TCP));
        ASSERT_TRUE(m_channel.StartReader());
    }
    // Sends one image; false when a write failed.
    bool SendImage(const Bytes& data, uint32_t announced)
    {
        m_channel.StopReader();
        const Bytes begin = sim::BuildDownloadPacket(sim::SimCommand::RutBegin, announced);
        bool written = false;
        for (int attempt = 0; attempt < 3 && !written; ++attempt)
            written = m_channel.Write(0, begin.data(), static_cast<uint32_t>(begin.size()), 1, 3000) != 0;
        if (!written)
            return false;
        for (size_t at = 0; at < data.size(); at += kRawBlock) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(kRawBlock, data.size() - at));
            if (!m_channel.Write(1, data.data() + at, n, 0, 3000))
                return false;
        }
        m_channel.StartReader();
        return true;
    }
    // Waits for the result packet as the engine does: filter 0xFF, reads of
    // 8000 ms until the limit. Returns the frame, or nothing.
    std::optional<Bytes> ReadResult(uint32_t limitMs = 20000)
    {
        const uint8_t resultFilter = 0xFF;
        m_channel.m_queue.SetFilter(&resultFilter, 1);
        const uint32_t start = GetTickCount();
        do {
            Bytes frame(512);
            uint32_t length = 0;
            if (m_channel.Read(frame.data(), 512, &length, 8000)) {
                frame.resize(length);
                return frame;
            }
        } while (GetTickCount() - start <= ScaleWait(limitMs));
        return std::nullopt;
    }
    static int32_t ResultOf(const Bytes& frame) { return static_cast<int32_t>(ReadLe32(frame.data() + 30)); }

    CFramedChannel m_channel;
};

TEST_F(FramedChannelSim, RouterImagesArriveWholeAndTheirResultsComeBack)
{
    Start({});
    // Sizes at the block edges: n full blocks, one byte more, less than one block.
    const Bytes images[] = {UnitData(kRawBlock * 2, 1), UnitData(kRawBlock * 3 + 1, 2), UnitData(100, 3)};
    for (const Bytes& image : images) {
        ASSERT_TRUE(SendImage(image, static_cast<uint32_t>(image.size())));
        const auto result = ReadResult();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->size(), 40u);
        EXPECT_EQ((*result)[0], 0xFF);
        EXPECT_EQ(ResultOf(*result), 4);
    }
    m_channel.Close();
    const auto report = m_sim->Stop();
    ASSERT_EQ(report["router_images"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(report["router_images"][i]["length"], images[i].size());
        EXPECT_EQ(report["router_images"][i]["sha256"], sim::Sha256Hex(images[i].data(), images[i].size()));
        EXPECT_EQ(report["router_images"][i]["complete"], true);
    }
    EXPECT_TRUE(report["violations"].empty()) << report["violations"].dump();
}

TEST_F(FramedChannelSim, AConfiguredResultComesBackAsIs)
{
    Start({"--router-result", "3"});
    const Bytes image = UnitData(20000, 4);
    ASSERT_TRUE(SendImage(image, 20000));
    const auto result = ReadResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(ResultOf(*result), 3);
}

TEST_F(FramedChannelSim, ResultFaults)
{
    struct Case {
        std::vector<std::string> options;
        std::optional<size_t> frameLength;  // nothing: no result within the limit
    };
    const Case cases[] = {
        {{"--no-router-result"}, std::nullopt},
        {{"--no-answer", "rut-begin,1"}, std::nullopt},
        {{"--reply-length", "rut-begin=41"}, 41},  // the engine ignores such a frame
        {{"--result-delay-ms", "30000"}, std::nullopt},  // later than a 20 s limit (all scaled)
    };
    for (const Case& c : cases) {
        Start(c.options);
        ASSERT_TRUE(SendImage(UnitData(1000, 5), 1000));
        const auto result = ReadResult();
        EXPECT_EQ(result.has_value(), c.frameLength.has_value()) << c.options[0];
        if (result && c.frameLength) {
            EXPECT_EQ(result->size(), *c.frameLength);
        }
        m_channel.Close();
        const auto report = m_sim->Stop();
        EXPECT_EQ(report["router_images"][0]["complete"], true);
    }
}

TEST_F(FramedChannelSim, AnImageShorterThanAnnouncedIsGivenUpWithoutResult)
{
    Start({"--raw-timeout-ms", "3000"});
    ASSERT_TRUE(SendImage(UnitData(1000, 6), 5000));
    EXPECT_FALSE(ReadResult(10000));
    m_channel.Close();
    const auto report = m_sim->Stop();
    EXPECT_EQ(report["router_images"][0]["complete"], false);
    EXPECT_EQ(report["router_images"][0]["length"], 1000);
    EXPECT_EQ(report["violations"][0]["kind"], "router image incomplete");
}

TEST_F(FramedChannelSim, ADroppedConnectionLosesTheImage)
{
    Start({"--drop-after", "20000"});
    const Bytes image = UnitData(kRawBlock * 10, 7);
    SendImage(image, static_cast<uint32_t>(image.size()));  // its later writes may fail or reconnect
    EXPECT_FALSE(ReadResult(10000));
    m_channel.Close();
    const auto report = m_sim->Stop();
    ASSERT_GE(report["router_images"].size(), 1u);
    EXPECT_EQ(report["router_images"][0]["complete"], false);
    EXPECT_LT(report["router_images"][0]["length"], 20000);
    bool reset = false;
    for (const auto& c : report["connections"])
        reset = reset || c["event"].get<std::string>().find("reset (--drop-after) after 20000 bytes") != std::string::npos;
    EXPECT_TRUE(reset) << report["connections"].dump();
}

TEST_F(FramedChannelSim, TheBeginPacketCannotBeWrittenWhenTheConnectionIsGone)
{
    // Reset as soon as accepted, and no reconnect accepted: every write fails.
    // A reset before the connect's end would fail the Open instead; stopped,
    // the simulator lets the connect complete first, and resets once resumed.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--drop-after", "0", "--max-connections", "1"}));
    ASSERT_TRUE(m_sim->Pause());
    const int opened = m_channel.Open("127.0.0.1", m_sim->Port(), PORT_TCP);
    m_sim->Resume();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(m_channel.StartReader());
    ASSERT_TRUE(m_sim->WaitForLog("connection 1 reset", 10000));
    EXPECT_FALSE(SendImage(UnitData(100, 8), 100));
    m_channel.Close();
    const auto report = m_sim->Stop();
    EXPECT_TRUE(report["router_images"].empty());
}

TEST(FramedChannelSimNoTcp, ConnectingFailsWithoutAListener)
{
    CSimProcess sim({"--no-tcp"});
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    CFramedChannel channel;
    EXPECT_EQ(channel.Open("127.0.0.1", sim.Port(), PORT_TCP), 0);
    EXPECT_EQ(channel.m_lState.load(), CHANNEL_CLOSED);
}

}  // namespace

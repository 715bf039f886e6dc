/*
 * Tests the SHA-256 helper and the simulation report. The digest must match whether the bytes are
 * hashed in one call or in pieces. Write blocks are listed individually, but they become wireless
 * images grouped by download and load address. Every list must appear in the JSON file the report
 * writes, each list stops at its limit and counts what it leaves out, and writing into a missing
 * folder fails.
 */
#include "sim/sim_report.h"

#include "sim/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(Sha256, KnownDigests)
{
    // FIPS 180-2 example "abc", and the empty message.
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(sim::Sha256Hex(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sim::Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Hashing one byte and then two must give the same digest as a single call, so the hasher
    // carries its state across Update calls until FinishHex.
    sim::CSha256 pieces;
    pieces.Update(abc, 1);
    pieces.Update(abc + 1, 2);
    EXPECT_EQ(pieces.FinishHex(), sim::Sha256Hex(abc, 3));
}

TEST(SimReport, WirelessImagesAreKeptPerDownloadAndLoadAddress)
{
    sim::CSimReport report;
    const uint8_t abc[] = {'a', 'b', 'c'};
    // Trace of this test: the unlock at 10 has no writes, so the one at 11 becomes download 1.
    // Blocks at 12 ('a' at 0x100) and 13 ('bc' at 0x101) follow each other and join into one
    // 3-byte image at 0x100. The unlock at 20 starts download 2, and block 21 writes the same 3
    // bytes. Block 22 is refused, so it is listed but not kept.
    report.AddWriteBlock(5, 0x100, abc, 3, false);  // refused before any unlock: listed, not kept
    report.BeginWirelessDownload(10);
    report.BeginWirelessDownload(11);  // an unlock without writes does not count
    report.AddWriteBlock(12, 0x100, abc, 1, true);
    report.AddWriteBlock(13, 0x101, abc + 1, 2, true);
    report.BeginWirelessDownload(20);
    report.AddWriteBlock(21, 0x100, abc, 3, true);
    report.AddWriteBlock(22, 0x900, abc, 3, false);

    const auto json = report.ToJson();
    // All five blocks are listed, accepted or not, in the order they were added.
    ASSERT_EQ(json["write_blocks"].size(), 5u);
    EXPECT_EQ(json["write_blocks"][0]["accepted"], false);
    EXPECT_EQ(json["write_blocks"][1]["address"], 0x100);
    const auto& images = json["wireless_images"];
    ASSERT_EQ(images.size(), 2u);
    for (const auto& image : images) {
        EXPECT_EQ(image["load_address"], 0x100);
        EXPECT_EQ(image["length"], 3);
        EXPECT_EQ(image["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    // Downloads are numbered from 1, and the unlock at 10, which had no writes, takes no number.
    EXPECT_EQ(images[0]["download"], 1);
    EXPECT_EQ(images[0]["download_t_ms"], 11);
    EXPECT_EQ(images[1]["download"], 2);
}

TEST(SimReport, EveryListIsPresentAndWrittenToAFile)
{
    sim::CSimReport report;
    report.AddCommand(1, "udp", sim::SimCommand::Check, 32, "echo");
    report.AddStateChange(2, "module offline");
    report.AddViolation(3, "bad frame", "detail");
    report.AddConnection(4, "connection 1 opened");
    sim::CRouterImageRecord image;
    image.m_nAnnounced = 3;
    image.m_nReceived = 3;
    image.m_strSha256 = "x";
    image.m_bComplete = true;
    image.m_result = 4;
    report.AddRouterImage(image);
    // The same record is added a second time with its optional result cleared, to show that an
    // empty result becomes JSON null.
    image.m_result.reset();
    report.AddRouterImage(image);

    const std::string path = ::testing::TempDir() + "/sim_report_test.json";
    ASSERT_TRUE(report.Write(path));
    std::ifstream in(path);
    const auto json = nlohmann::json::parse(in);
    // The file is removed only after parsing; an assertion failing earlier would leave it in the
    // temp folder.
    std::filesystem::remove(path);
    EXPECT_EQ(json["commands"][0]["command"], "check");
    EXPECT_EQ(json["commands"][0]["t_ms"], 1);
    EXPECT_EQ(json["state_changes"][0]["state"], "module offline");
    EXPECT_EQ(json["violations"][0]["kind"], "bad frame");
    EXPECT_EQ(json["connections"][0]["event"], "connection 1 opened");
    EXPECT_EQ(json["router_images"][0]["result"], 4);
    EXPECT_TRUE(json["router_images"][1]["result"].is_null());
    // No write blocks were added, yet the empty list is still present.
    EXPECT_TRUE(json["wireless_images"].empty());
    EXPECT_EQ(report.ViolationCount(), 1u);
    EXPECT_EQ(json["commands_dropped"], 0);
    EXPECT_EQ(json["violations_dropped"], 0);
}

// A flood of requests: each list keeps its first entries and counts the rest.
TEST(SimReport, ListsStopAtTheLimitAndCountWhatTheyLeaveOut)
{
    // The assertions below show the second argument is the per-list limit (2).
    sim::CSimReport report(1 << 20, 2);
    const uint8_t byte = 0x55;
    report.BeginWirelessDownload(0);
    for (uint32_t i = 0; i < 5; ++i) {
        report.AddCommand(i, "tcp", sim::SimCommand::Write, 8, "ack");
        report.AddStateChange(i, "state " + std::to_string(i));
        report.AddViolation(i, "bad frame", "detail");
        report.AddConnection(i, "connection " + std::to_string(i) + " opened");
        // The addresses are 0x1000 apart, so none joins another and all five blocks are images of
        // the single download begun at 0.
        report.AddWriteBlock(i, 0x1000 * i, &byte, 1, true);  // five separate images
        report.AddRouterImage(sim::CRouterImageRecord{});
    }

    const auto json = report.ToJson();
    for (const char* list : {"router_images", "write_blocks", "wireless_images", "commands", "state_changes",
                             "connections", "violations"}) {
        // Of five entries, each list keeps two and reports three as dropped.
        ASSERT_EQ(json[list].size(), 2u) << list;
        EXPECT_EQ(json[std::string(list) + "_dropped"], 3) << list;
    }
    EXPECT_EQ(json["commands"][1]["t_ms"], 1);  // the first ones are kept
    EXPECT_EQ(json["state_changes"][1]["state"], "state 1");
    // ViolationCount counts every violation, including those the list dropped.
    EXPECT_EQ(report.ViolationCount(), 5u);
}

TEST(SimReport, WritingToAMissingFolderFails)
{
    sim::CSimReport report;
    // Write reports failure by returning false rather than by throwing.
    EXPECT_FALSE(report.Write("/nonexistent-folder-of-gateway-sim/report.json"));
}

}  // namespace

/*
 * Collects what the simulated gateway saw into bounded JSON lists and writes them out when the run
 * stops. Most Add calls log a line through SimLog, and each appends an entry only while its list
 * has room; past the limit only a dropped count grows. Each wireless download owns a
 * CImageAssembler given the image byte budget that earlier downloads left. Accepted write blocks
 * feed the newest download. ToJson hashes each reassembled image with SHA-256 only when the report
 * is built, and Write serialises it to a file or to standard output.
 */
#include "sim/sim_report.h"

#include "sim/output_file.h"
#include "sim/sha256.h"
#include "sim/sim_log.h"

#include <iostream>

namespace sim {

// The byte budget starts at the full cap. BeginWirelessDownload later subtracts each earlier
// download's stored bytes from it.
CSimReport::CSimReport(uint64_t imageCapBytes, uint64_t listLimit)
    : m_nImageCapBytes(imageCapBytes), m_nImageBytesLeft(imageCapBytes), m_nListLimit(listLimit)
{
}

// The comparison is strict, so with a limit of 100000 a list holds exactly 100000 entries and
// every later one only raises m_nDropped. A limit of 0 keeps nothing and counts everything.
bool CSimReport::Room(CList& list)
{
    if (list.m_entries.size() < m_nListLimit)
        return true;
    ++list.m_nDropped;
    return false;
}

void CSimReport::AddCommand(uint64_t timeMs, const char* via, SimCommand command, size_t length,
                            const std::string& reply)
{
    // Write blocks come by the thousand: their lines are for --verbose.
    SimLog(command == SimCommand::Write ? SimLogLevel::Debug : SimLogLevel::Info, "%s %s (%zu bytes) -> %s", via,
           SimCommandName(command), length, reply.c_str());
    // The log line above is written even when the list is full, so the log stays complete while
    // the report stays bounded.
    if (Room(m_commands))
        m_commands.m_entries.push_back(
            {{"t_ms", timeMs}, {"via", via}, {"command", SimCommandName(command)}, {"length", length}, {"reply", reply}});
}

void CSimReport::AddStateChange(uint64_t timeMs, const std::string& state)
{
    SimLog(SimLogLevel::Info, "%s", state.c_str());
    if (Room(m_states))
        m_states.m_entries.push_back({{"t_ms", timeMs}, {"state", state}});
}

void CSimReport::AddViolation(uint64_t timeMs, const std::string& kind, const std::string& detail)
{
    SimLog(SimLogLevel::Info, "protocol violation: %s: %s", kind.c_str(), detail.c_str());
    if (Room(m_violations))
        m_violations.m_entries.push_back({{"t_ms", timeMs}, {"kind", kind}, {"detail", detail}});
}

void CSimReport::AddConnection(uint64_t timeMs, const std::string& event, std::optional<uint64_t> peakPendingBytes)
{
    // Connection events are not logged here. With a full list, the entry is not even built.
    if (!Room(m_connections))
        return;
    nlohmann::ordered_json entry = {{"t_ms", timeMs}, {"event", event}};
    // peak_pending_bytes appears only when the caller supplies it, such as at a connection's end.
    if (peakPendingBytes)
        entry["peak_pending_bytes"] = *peakPendingBytes;
    m_connections.m_entries.push_back(std::move(entry));
}

// Router images sit in a plain vector rather than a CList. The same limit is therefore checked by
// hand, with the overflow counted in m_nRouterImagesDropped.
void CSimReport::AddRouterImage(const CRouterImageRecord& image)
{
    if (m_routerImages.size() < m_nListLimit)
        m_routerImages.push_back(image);
    else
        ++m_nRouterImagesDropped;
}

void CSimReport::BeginWirelessDownload(uint64_t timeMs)
{
    // An unlock that no write followed leaves nothing to report: reuse it.
    if (!m_downloads.empty() && m_downloads.back()->m_images.Empty() && !m_downloads.back()->m_bOverCap) {
        m_downloads.back()->m_nStartMs = timeMs;
        return;
    }
    // Each download is charged once, when the next one begins. Its stored bytes are clamped so the
    // unsigned budget never wraps. For example, a 256 MiB cap with 10 MiB stored by the previous
    // download leaves 246 MiB for the new assembler.
    if (!m_downloads.empty())
        m_nImageBytesLeft -= std::min(m_nImageBytesLeft, m_downloads.back()->m_images.StoredBytes());
    m_downloads.push_back(std::make_unique<CDownload>(CDownload{timeMs, CImageAssembler(m_nImageBytesLeft)}));
}

void CSimReport::AddWriteBlock(uint64_t timeMs, uint32_t address, const uint8_t* data, uint32_t length,
                               bool accepted)
{
    if (Room(m_writeBlocks))
        m_writeBlocks.m_entries.push_back(
            {{"t_ms", timeMs}, {"address", address}, {"length", length}, {"accepted", accepted}});
    // Refused blocks, and blocks with no download begun, stay in the write block list without
    // their bytes.
    if (!accepted || m_downloads.empty())
        return;
    CDownload& download = *m_downloads.back();
    // A false Write means the assembler's budget ran out. Only the first such block raises the
    // violation. m_bOverCap then marks all of this download's images incomplete and stops
    // BeginWirelessDownload from reusing it.
    if (!download.m_images.Write(address, data, length) && !download.m_bOverCap) {
        download.m_bOverCap = true;
        AddViolation(timeMs, "image too large",
                     "the written images exceed " + std::to_string(m_nImageCapBytes) + " bytes; later blocks not kept");
    }
}

nlohmann::ordered_json CSimReport::ToJson() const
{
    nlohmann::ordered_json routerImages = nlohmann::ordered_json::array();
    for (const CRouterImageRecord& image : m_routerImages) {
        nlohmann::ordered_json entry = {{"t_ms", image.m_nTimeMs},
                                {"announced_length", image.m_nAnnounced},
                                {"length", image.m_nReceived},
                                {"sha256", image.m_strSha256},
                                {"complete", image.m_bComplete}};
        // A record with no result is written as JSON null.
        entry["result"] = image.m_result ? nlohmann::ordered_json(*image.m_result) : nlohmann::ordered_json(nullptr);
        routerImages.push_back(entry);
    }

    nlohmann::ordered_json wirelessImages = nlohmann::ordered_json::array();
    uint64_t wirelessImagesDropped = 0;
    // Downloads are numbered from 1. The list limit applies to the images of all downloads
    // together, and images past it are only counted.
    for (size_t d = 0; d < m_downloads.size(); ++d) {
        for (const auto& [address, bytes] : m_downloads[d]->m_images.Images()) {
            if (wirelessImages.size() >= m_nListLimit) {
                ++wirelessImagesDropped;
                continue;
            }
            wirelessImages.push_back({{"download", d + 1},
                                      {"download_t_ms", m_downloads[d]->m_nStartMs},
                                      {"load_address", address},
                                      {"length", bytes.size()},
                                      {"sha256", Sha256Hex(bytes.data(), bytes.size())},
                                      {"complete", !m_downloads[d]->m_bOverCap}});
        }
    }

    return {{"router_images", routerImages},
            {"write_blocks", m_writeBlocks.m_entries},
            {"wireless_images", wirelessImages},
            {"commands", m_commands.m_entries},
            {"state_changes", m_states.m_entries},
            {"connections", m_connections.m_entries},
            {"violations", m_violations.m_entries},
            {"router_images_dropped", m_nRouterImagesDropped},
            {"write_blocks_dropped", m_writeBlocks.m_nDropped},
            {"wireless_images_dropped", wirelessImagesDropped},
            {"commands_dropped", m_commands.m_nDropped},
            {"state_changes_dropped", m_states.m_nDropped},
            {"connections_dropped", m_connections.m_nDropped},
            {"violations_dropped", m_violations.m_nDropped}};
}

bool CSimReport::Write(const std::string& path) const
{
    // The whole text is built in memory before anything is written, so a failure leaves no
    // half-written report from this call.
    const std::string text = ToJson().dump(2) + "\n";
    if (path == "-") {
        std::cout << text << std::flush;
        // Success on standard output is the stream's state after the flush.
        return static_cast<bool>(std::cout);
    }
    std::string error;
    if (!WriteOutputFile(path, text, &error)) {
        SimLog(SimLogLevel::Error, "cannot write the report: %s", error.c_str());
        return false;
    }
    return true;
}

}  // namespace sim

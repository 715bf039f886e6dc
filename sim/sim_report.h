#pragma once
// What the simulated gateway saw during a run, written as JSON when it stops:
// router images (length, SHA-256), write blocks, the wireless images put back
// together per download and load address (SHA-256), every command with its
// time, the module's state changes, TCP connections and protocol violations.
// Times are milliseconds since the simulator started. Each list keeps its
// first entries up to a limit and counts the rest, so that a flood of
// requests leaves a report of bounded size.

#include "sim/image_assembler.h"
#include "sim/sim_command.h"

#include <nlohmann/json.hpp>


#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct CRouterImageRecord {
    uint64_t m_nTimeMs = 0;  // when the last byte came (or the transfer ended)
    uint32_t m_nAnnounced = 0;
    uint64_t m_nReceived = 0;
    std::string m_strSha256;
    bool m_bComplete = false;
    std::optional<int32_t> m_result;  // the result that will be or was sent, if any
};

inline constexpr uint64_t kDefaultImageCapBytes = 256ull << 20;
inline constexpr uint64_t kDefaultReportLimit = 100000;

class CSimReport {
public:
    // Caps the bytes of wireless images kept in memory, and the entries kept
    // in each list.
    explicit CSimReport(uint64_t imageCapBytes = kDefaultImageCapBytes, uint64_t listLimit = kDefaultReportLimit);

    void AddCommand(uint64_t timeMs, const char* via, SimCommand command, size_t length, const std::string& reply);
    void AddStateChange(uint64_t timeMs, const std::string& state);
    void AddViolation(uint64_t timeMs, const std::string& kind, const std::string& detail);
    // A connection's end gives the most bytes that waited to be sent on it.
    void AddConnection(uint64_t timeMs, const std::string& event,
                       std::optional<uint64_t> peakPendingBytes = std::nullopt);
    void AddRouterImage(const CRouterImageRecord& image);

    // A new wireless download begins (a successful unlock).
    void BeginWirelessDownload(uint64_t timeMs);
    // Records a write block and keeps its bytes for the image; a write with no
    // download begun (the module refused it) is recorded without its bytes.
    void AddWriteBlock(uint64_t timeMs, uint32_t address, const uint8_t* data, uint32_t length, bool accepted);

    nlohmann::ordered_json ToJson() const;
    // Writes the report to a file (see WriteOutputFile), or to standard output
    // for "-". False with a log line on failure.
    bool Write(const std::string& path) const;

    // Every violation, the ones beyond the limit too.
    uint64_t ViolationCount() const { return m_violations.m_entries.size() + m_violations.m_nDropped; }

private:
    // A list of the report: its first entries, and how many more there were.
    struct CList {
        nlohmann::ordered_json m_entries = nlohmann::ordered_json::array();
        uint64_t m_nDropped = 0;
    };
    // Whether `list` takes another entry; counts it as dropped if not.
    bool Room(CList& list);

    struct CDownload {
        uint64_t m_nStartMs;
        CImageAssembler m_images;
        bool m_bOverCap = false;
    };

    uint64_t m_nImageCapBytes;
    uint64_t m_nImageBytesLeft;
    uint64_t m_nListLimit;
    CList m_commands;
    CList m_states;
    CList m_violations;
    CList m_connections;
    CList m_writeBlocks;
    std::vector<CRouterImageRecord> m_routerImages;
    uint64_t m_nRouterImagesDropped = 0;
    std::vector<std::unique_ptr<CDownload>> m_downloads;
};

}  // namespace sim

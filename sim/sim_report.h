#pragma once
// What the simulated gateway saw during a run, written as JSON when it stops:
// router images (length, SHA-256), write blocks, the wireless images put back
// together per download and load address (SHA-256), every command with its
// time, the module's state changes, TCP connections and protocol violations.
// Times are milliseconds since the simulator started.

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

class CSimReport {
public:
    // Caps the bytes of wireless images kept in memory.
    explicit CSimReport(uint64_t imageCapBytes = 256ull << 20);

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

    size_t ViolationCount() const { return m_violations.size(); }

private:
    struct CDownload {
        uint64_t m_nStartMs;
        CImageAssembler m_images;
        bool m_bOverCap = false;
    };

    uint64_t m_nImageCapBytes;
    uint64_t m_nImageBytesLeft;
    nlohmann::ordered_json m_commands = nlohmann::ordered_json::array();
    nlohmann::ordered_json m_states = nlohmann::ordered_json::array();
    nlohmann::ordered_json m_violations = nlohmann::ordered_json::array();
    nlohmann::ordered_json m_connections = nlohmann::ordered_json::array();
    nlohmann::ordered_json m_writeBlocks = nlohmann::ordered_json::array();
    std::vector<CRouterImageRecord> m_routerImages;
    std::vector<std::unique_ptr<CDownload>> m_downloads;
};

}  // namespace sim

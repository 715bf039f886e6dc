#pragma once
// The faults a run is told to show, each for one command and either for every
// time the command comes or for its first COUNT times. A rule that has been
// used up no longer applies, so "refuse twice, then accept" is one rule.

#include "sim/sim_command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind : uint8_t {
    NoAnswer,         // the command is not answered (UDP: not echoed)
    ErrorReply,       // value: 0x13, 0x14, 0x15, 0x18 error reply or 0x03 refusal
    ReplyLength,      // value: the reply is cut or zero-padded to this length
    HandshakeStatus,  // value: the handshake reply's status byte
    NvFailure,        // value: the NV backup or restore failure code
    RefuseBlock,      // block: that write block is refused (3-byte 0x03)
    NoAckBlock,       // block: that write block is not answered
};

struct CFaultRule {
    SimCommand m_command = SimCommand::Unknown;
    FaultKind m_kind = FaultKind::NoAnswer;
    uint32_t m_nValue = 0;
    uint32_t m_nBlock = 0;      // write block number, counted from 1 since the last unlock
    uint32_t m_nRemaining = 0;  // times left; unused when m_bAlways
    bool m_bAlways = true;
};

class CFaultPlan {
public:
    void Add(const CFaultRule& rule);

    // The first rule of that kind for the command (and block) that still
    // applies; using it counts one time. Nothing when no rule applies.
    std::optional<CFaultRule> Take(SimCommand command, FaultKind kind, uint32_t block = 0);

    // Whether a rule of that kind is configured at all (used up or not).
    bool Has(SimCommand command, FaultKind kind) const;

    bool Empty() const { return m_rules.empty(); }
    const std::vector<CFaultRule>& Rules() const { return m_rules; }

private:
    std::vector<CFaultRule> m_rules;
};

// One line for the log: "unlock: error reply 0x14 (20), 2 time(s)".
std::string DescribeFault(const CFaultRule& rule);

}  // namespace sim

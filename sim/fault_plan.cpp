/*
 * Keeps fault rules in the order added. Take returns a copy of the first rule that matches and
 * still has uses, and spends one use; Has ignores uses; DescribeFault makes one log line.
 */
#include "sim/fault_plan.h"

#include <cstdio>

namespace sim {

void CFaultPlan::Add(const CFaultRule& rule) { m_rules.push_back(rule); }

std::optional<CFaultRule> CFaultPlan::Take(SimCommand command, FaultKind kind, uint32_t block)
{
    for (CFaultRule& rule : m_rules) {
        if (rule.m_command != command || rule.m_kind != kind)
            continue;
        // The block narrows only the two write-block kinds; for other kinds the block argument is
        // ignored.
        if ((kind == FaultKind::RefuseBlock || kind == FaultKind::NoAckBlock) && rule.m_nBlock != block)
            continue;
        // A used-up counted rule is skipped, so a later rule for the same command and kind can
        // take over. With m_nRemaining 2, the first two calls return it with 1 and then 0 left,
        // and later calls pass it by.
        if (!rule.m_bAlways) {
            if (rule.m_nRemaining == 0)
                continue;
            --rule.m_nRemaining;
        }
        return rule;
    }
    return std::nullopt;
}

bool CFaultPlan::Has(SimCommand command, FaultKind kind) const
{
    for (const CFaultRule& rule : m_rules)
        if (rule.m_command == command && rule.m_kind == kind)
            return true;
    return false;
}

std::string DescribeFault(const CFaultRule& rule)
{
    const char* kind = "";
    switch (rule.m_kind) {
    case FaultKind::NoAnswer: kind = "no answer"; break;
    case FaultKind::ErrorReply: kind = "error reply"; break;
    case FaultKind::ReplyLength: kind = "reply length"; break;
    case FaultKind::HandshakeStatus: kind = "handshake status"; break;
    case FaultKind::NvFailure: kind = "NV failure code"; break;
    case FaultKind::RefuseBlock: kind = "refuse block"; break;
    case FaultKind::NoAckBlock: kind = "no acknowledgement for block"; break;
    }
    char text[160];
    if (rule.m_kind == FaultKind::RefuseBlock || rule.m_kind == FaultKind::NoAckBlock)
        std::snprintf(text, sizeof text, "%s %u", kind, rule.m_nBlock);
    else if (rule.m_kind == FaultKind::NoAnswer)
        std::snprintf(text, sizeof text, "%s: %s", SimCommandName(rule.m_command), kind);
    else
        std::snprintf(text, sizeof text, "%s: %s 0x%02X (%u)", SimCommandName(rule.m_command), kind,
                      rule.m_nValue, rule.m_nValue);
    std::string out = text;
    // Counted rules show the uses still left, not the count they began with.
    if (!rule.m_bAlways)
        out += ", " + std::to_string(rule.m_nRemaining) + " time(s)";
    return out;
}

}  // namespace sim

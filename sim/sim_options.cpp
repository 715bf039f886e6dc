#include "sim/sim_options.h"

#include "sim/router_packet.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace sim {

namespace {

constexpr uint32_t kMaxWaitMs = 24u * 3600u * 1000u;
constexpr size_t kMaxFirmwareVersion = 62;
constexpr size_t kMaxDashboardVersion = 255;
constexpr uint64_t kMaxReplyLength = 8192;

struct OptionSpec {
    const char* name;   // without the leading "--"
    char shortName;     // 0: none
    const char* arg;    // nullptr: a flag
    const char* help;
    // Returns an error text, empty on success.
    std::function<std::string(CSimOptions&, const std::string&)> apply;
};

bool ParseHexBytes(const std::string& text, uint8_t* out, size_t count)
{
    if (text.size() != count * 2)
        return false;
    for (size_t i = 0; i < count; ++i) {
        unsigned value = 0;
        const char* begin = text.data() + 2 * i;
        auto [end, ec] = std::from_chars(begin, begin + 2, value, 16);
        if (ec != std::errc() || end != begin + 2)
            return false;
        out[i] = static_cast<uint8_t>(value);
    }
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// "VALUE[,COUNT]": the value text and the rule's count.
std::string SplitCount(const std::string& text, std::string* value, CFaultRule* rule)
{
    const size_t comma = text.find(',');
    *value = text.substr(0, comma);
    if (comma == std::string::npos)
        return {};
    uint64_t count = 0;
    if (!ParseNumber(text.substr(comma + 1), UINT32_MAX, &count) || count == 0)
        return "COUNT must be a number from 1";
    rule->m_bAlways = false;
    rule->m_nRemaining = static_cast<uint32_t>(count);
    return {};
}

std::string ParseCommandName(const std::string& text, SimCommand* command)
{
    const auto found = SimCommandFromName(text);
    if (!found)
        return "unknown command '" + text + "' (see the command names in --help)";
    *command = *found;
    return {};
}

bool NeverAnswered(SimCommand command)
{
    return command == SimCommand::HandShakeSync || command == SimCommand::FwtBegin ||
           command == SimCommand::FwtForce;
}

std::string AddNoAnswer(CSimOptions& o, const std::string& text)
{
    CFaultRule rule;
    rule.m_kind = FaultKind::NoAnswer;
    std::string name;
    std::string error = SplitCount(text, &name, &rule);
    if (error.empty())
        error = ParseCommandName(name, &rule.m_command);
    if (error.empty() && NeverAnswered(rule.m_command))
        error = std::string(SimCommandName(rule.m_command)) + " is never answered anyway";
    if (error.empty())
        o.m_faults.Add(rule);
    return error;
}

std::string AddNoEcho(CSimOptions& o, const std::string& text)
{
    CFaultRule rule;
    rule.m_kind = FaultKind::NoAnswer;
    std::string code;
    std::string error = SplitCount(text, &code, &rule);
    uint64_t value = 0;
    if (error.empty() && !ParseNumber(code, 255, &value))
        error = "CODE must be a router command code";
    std::optional<SimCommand> command;
    if (error.empty() && !(command = SimCommandFromRouterCode(static_cast<uint8_t>(value))))
        error = "router command codes are 1, 6, 7, 8 and 10";
    if (error.empty()) {
        rule.m_command = *command;
        o.m_faults.Add(rule);
    }
    return error;
}

// "NAME=VALUE[,COUNT]".
std::string ParseNamedValue(const std::string& text, SimCommand* command, uint64_t max, uint64_t* value,
                            CFaultRule* rule)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return "expected COMMAND=VALUE";
    std::string error = ParseCommandName(text.substr(0, eq), command);
    if (!error.empty())
        return error;
    std::string valueText;
    error = SplitCount(text.substr(eq + 1), &valueText, rule);
    if (!error.empty())
        return error;
    if (!ParseNumber(valueText, max, value))
        return "VALUE '" + valueText + "' is not a number up to " + std::to_string(max);
    return {};
}

std::string AddErrorReply(CSimOptions& o, const std::string& text)
{
    CFaultRule rule;
    rule.m_kind = FaultKind::ErrorReply;
    uint64_t code = 0;
    std::string error = ParseNamedValue(text, &rule.m_command, 255, &code, &rule);
    if (!error.empty())
        return error;
    if (!IsDiagCommand(rule.m_command) || rule.m_command == SimCommand::HandShakeSync)
        return "error replies are for the wireless module's commands";
    if (code != 0x03 && code != 0x13 && code != 0x14 && code != 0x15 && code != 0x18)
        return "the error byte must be 0x03, 0x13, 0x14, 0x15 or 0x18";
    rule.m_nValue = static_cast<uint32_t>(code);
    o.m_faults.Add(rule);
    return {};
}

std::string AddReplyLength(CSimOptions& o, const std::string& text)
{
    CFaultRule rule;
    rule.m_kind = FaultKind::ReplyLength;
    uint64_t length = 0;
    std::string error = ParseNamedValue(text, &rule.m_command, kMaxReplyLength, &length, &rule);
    if (!error.empty())
        return error;
    if (NeverAnswered(rule.m_command))
        return std::string(SimCommandName(rule.m_command)) + " is never answered";
    if (length == 0)
        return "a reply needs at least one byte";
    rule.m_nValue = static_cast<uint32_t>(length);
    o.m_faults.Add(rule);
    return {};
}

std::string AddValueRule(CSimOptions& o, const std::string& text, SimCommand command, FaultKind kind,
                         uint64_t min, uint64_t max)
{
    CFaultRule rule;
    rule.m_command = command;
    rule.m_kind = kind;
    std::string valueText;
    std::string error = SplitCount(text, &valueText, &rule);
    uint64_t value = 0;
    if (error.empty() && (!ParseNumber(valueText, max, &value) || value < min))
        error = "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
    if (!error.empty())
        return error;
    if (kind == FaultKind::RefuseBlock || kind == FaultKind::NoAckBlock)
        rule.m_nBlock = static_cast<uint32_t>(value);
    else
        rule.m_nValue = static_cast<uint32_t>(value);
    o.m_faults.Add(rule);
    return {};
}

std::string SetWait(uint32_t* target, const std::string& text)
{
    uint64_t value = 0;
    if (!ParseNumber(text, kMaxWaitMs, &value))
        return "expected milliseconds, at most " + std::to_string(kMaxWaitMs);
    *target = static_cast<uint32_t>(value);
    return {};
}

std::string SetText(std::string* target, const std::string& text, size_t max)
{
    if (text.size() > max)
        return "at most " + std::to_string(max) + " characters";
    *target = text;
    return {};
}

std::string ParseIdentity(const std::string& text, CRouterIdentity* out)
{
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 3)
        return "expected IP,MAC,VERSION";
    if (!ParseIpText(parts[0], &out->m_ip))
        return "'" + parts[0] + "' is not an IPv4 address";
    if (!ParseMacText(parts[1], &out->m_mac))
        return "'" + parts[1] + "' is not a MAC address";
    if (parts[2].size() > ROUTER_VERSION_FIELD)
        return "the version text has at most 21 characters";
    out->m_strVersion = parts[2];
    return {};
}

const std::vector<OptionSpec>& Specs()
{
    static const std::vector<OptionSpec> specs = {
        // Network.
        {"bind", 0, "ADDR", "IPv4 address to bind UDP and TCP to (default 0.0.0.0, which also receives broadcasts)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             CIpAddress ip;
             if (!ParseIpText(v, &ip))
                 return "not an IPv4 address";
             o.m_strBind = v;
             return {};
         }},
        {"port", 0, "N", "UDP and TCP port (default 1280); 0 picks a free port, the same for both",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, 65535, &n))
                 return "expected a port number";
             o.m_nPort = static_cast<uint16_t>(n);
             return {};
         }},
        {"port-file", 0, "PATH", "write the port number to PATH once both sockets listen",
         [](CSimOptions& o, const std::string& v) -> std::string { o.m_strPortFile = v; return {}; }},
        {"no-tcp", 0, nullptr, "do not listen on TCP: the tool's connection is refused",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bNoTcp = true; return {}; }},
        {"share-port", 0, nullptr,
         "let further simulators bind the same UDP port (each receives the broadcasts); TCP cannot be shared, so "
         "start the further ones with --share-port --no-tcp",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bSharePort = true; return {}; }},
        // The router.
        {"ip", 0, "ADDR",
         "IPv4 address the discovery reply reports (default: the bind address, or 192.168.1.1 when bound to 0.0.0.0)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             if (!ParseIpText(v, &o.m_router.m_ip))
                 return "not an IPv4 address";
             o.m_bRouterIpGiven = true;
             return {};
         }},
        {"mac", 0, "MAC", "MAC the discovery reply reports, as 02-4B-59-58-00-01 or 02:4b:59:58:00:01 (that is the default)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             return ParseMacText(v, &o.m_router.m_mac) ? std::string() : "not a MAC address";
         }},
        {"router-version", 0, "TEXT", "router version text in the discovery reply, at most 21 characters (default 90.90.1.16-demo)",
         [](CSimOptions& o, const std::string& v) { return SetText(&o.m_router.m_strVersion, v, ROUTER_VERSION_FIELD); }},
        {"null-mac-first", 0, nullptr, "answer a discovery first with a reply whose MAC is 00-00-00-00-00-00",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bNullMacFirst = true; return {}; }},
        {"second-router", 0, "IP,MAC,VERSION", "answer a discovery a second time, as another router",
         [](CSimOptions& o, const std::string& v) {
             CRouterIdentity id;
             std::string error = ParseIdentity(v, &id);
             if (error.empty())
                 o.m_secondRouter = id;
             return error;
         }},
        {"second-router-first", 0, nullptr, "send the second router's discovery reply before this router's",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bSecondRouterFirst = true; return {}; }},
        {"router-result", 0, "N", "result in the router's result packet after an image (default 4, success)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             int32_t n = 0;
             auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
             if (ec != std::errc() || end != v.data() + v.size())
                 return "expected a signed 32-bit number";
             o.m_nRouterResult = n;
             return {};
         }},
        {"no-router-result", 0, nullptr, "never send the result packet after a router image",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bNoRouterResult = true; return {}; }},
        {"result-delay-ms", 0, "MS", "time between the image's last byte and the result packet (default 2000); --wait-divisor divides it, "
         "but not below 50",
         [](CSimOptions& o, const std::string& v) { return SetWait(&o.m_nResultDelayMs, v); }},
        {"raw-timeout-ms", 0, "MS",
         "give up an image whose bytes stop coming for this long; no result is sent (default 30000)",
         [](CSimOptions& o, const std::string& v) { return SetWait(&o.m_nRawTimeoutMs, v); }},
        // The wireless module.
        {"firmware-version", 0, "TEXT", "the wireless firmware's version text, at most 62 characters (default 90.90.3.6-demo)",
         [](CSimOptions& o, const std::string& v) { return SetText(&o.m_strFirmwareVersion, v, kMaxFirmwareVersion); }},
        {"dashboard-version", 0, "TEXT", "the dashboard's version text, at most 255 characters (default 90.90.5.1-demo)",
         [](CSimOptions& o, const std::string& v) { return SetText(&o.m_strDashboardVersion, v, kMaxDashboardVersion); }},
        {"no-dashboard-version", 0, nullptr, "the module reports that it has no dashboard version",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bNoDashboardVersion = true; return {}; }},
        {"unlock-code", 0, "HEX", "accept only this 8-byte unlock code (16 hex digits); default: any code",
         [](CSimOptions& o, const std::string& v) -> std::string {
             std::array<uint8_t, 8> code{};
             if (!ParseHexBytes(v, code.data(), code.size()))
                 return "expected 16 hex digits";
             o.m_unlockCode = code;
             return {};
         }},
        {"in-downloader", 0, nullptr, "the module starts in its downloader",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bStartInDownloader = true; return {}; }},
        {"offline", 0, nullptr, "the module starts in offline mode",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bStartOffline = true; return {}; }},
        {"still-in-downloader", 0, nullptr, "after a reset the module comes back in its downloader",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bStillInDownloader = true; return {}; }},
        {"restart-ms", 0, "MS",
         "how long the module is silent after a switch to its downloader, a reset or the router's forcing "
         "command; the router does not echo command 10 meanwhile (default 5000)",
         [](CSimOptions& o, const std::string& v) { return SetWait(&o.m_nRestartMs, v); }},
        {"never-back", 0, "N", "the module's N-th restart (from 1) never ends",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, UINT32_MAX, &n) || n == 0)
                 return "expected a number from 1";
             o.m_nNeverBackRestart = static_cast<uint32_t>(n);
             return {};
         }},
        {"restore-status", 0, "B5,B6",
         "bytes 5 and 6 of the NV restore status reply (default: 0,0 without a backup; after a "
         "backup 1,1 until a restore or a restart into normal operation, then 1,0)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             const std::vector<std::string> parts = Split(v, ',');
             uint64_t b5 = 0, b6 = 0;
             if (parts.size() != 2 || !ParseNumber(parts[0], 255, &b5) || !ParseNumber(parts[1], 255, &b6))
                 return "expected two byte values, B5,B6";
             o.m_restoreStatus = std::array<uint8_t, 2>{static_cast<uint8_t>(b5), static_cast<uint8_t>(b6)};
             return {};
         }},
        // Faults.
        {"no-answer", 0, "CMD[,COUNT]", "do not answer CMD (always, or its first COUNT times)", AddNoAnswer},
        {"no-echo", 0, "CODE[,COUNT]", "do not answer router command CODE (1, 6, 7, 8, 10)", AddNoEcho},
        {"error-reply", 0, "CMD=BYTE[,COUNT]",
         "answer a wireless command with a final error reply (0x13, 0x14, 0x15), a refusal 0x18, or the "
         "3-byte refusal 0x03. The tool takes only the replies it waits for: to reset, unlock and write it "
         "takes 0x03 alone, and 0x13, 0x14, 0x15 or 0x18 there looks to it like no answer; to every other "
         "command it takes those, and 0x03 looks like no answer",
         AddErrorReply},
        {"reply-length", 0, "CMD=LEN[,COUNT]", "cut or zero-pad CMD's reply to LEN bytes", AddReplyLength},
        {"handshake-status", 0, "N[,COUNT]", "status byte of the handshake reply (default 0, accepted)",
         [](CSimOptions& o, const std::string& v) {
             return AddValueRule(o, v, SimCommand::HandShake, FaultKind::HandshakeStatus, 0, 255);
         }},
        {"nv-backup-fail", 0, "CODE[,COUNT]", "the NV backup fails with CODE (1 to 255; 1-4 have log texts)",
         [](CSimOptions& o, const std::string& v) {
             return AddValueRule(o, v, SimCommand::NvBackup, FaultKind::NvFailure, 1, 255);
         }},
        {"nv-restore-fail", 0, "CODE[,COUNT]", "the NV restore fails with CODE (1 to 255)",
         [](CSimOptions& o, const std::string& v) {
             return AddValueRule(o, v, SimCommand::NvRestore, FaultKind::NvFailure, 1, 255);
         }},
        {"refuse-block", 0, "N[,COUNT]",
         "refuse write block N (counted from 1 since the last unlock; a retry keeps its number)",
         [](CSimOptions& o, const std::string& v) {
             return AddValueRule(o, v, SimCommand::Write, FaultKind::RefuseBlock, 1, UINT32_MAX);
         }},
        {"no-ack-block", 0, "N[,COUNT]", "do not answer write block N",
         [](CSimOptions& o, const std::string& v) {
             return AddValueRule(o, v, SimCommand::Write, FaultKind::NoAckBlock, 1, UINT32_MAX);
         }},
        {"reply-delay-ms", 0, "MS", "hold every reply, UDP and TCP, this long (default 0)",
         [](CSimOptions& o, const std::string& v) { return SetWait(&o.m_nReplyDelayMs, v); }},
        {"damaged-frames", 0, nullptr, "send a copy of each TCP reply with a bad check sequence before it",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bDamagedFrames = true; return {}; }},
        {"garbage", 0, "N",
         "send N garbage bytes, closed by a flag, before each TCP reply (fewer than 3 are kept by the tool's "
         "reader and spoil the reply after them)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, 65536, &n))
                 return "expected a byte count up to 65536";
             o.m_nGarbageBytes = static_cast<uint32_t>(n);
             return {};
         }},
        {"udp-damaged", 0, nullptr, "send a datagram with a bad check sequence before each UDP reply",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_bUdpDamaged = true; return {}; }},
        {"drop-after", 0, "N",
         "reset the first TCP connection that has received N bytes (a mid-transfer drop; 0: as soon as it is "
         "accepted), or the one --drop-connection names; later ones stay",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, UINT64_MAX, &n))
                 return "expected a byte count";
             o.m_dropAfterBytes = n;
             return {};
         }},
        {"drop-connection", 0, "K",
         "with --drop-after: reset the K-th accepted TCP connection only (from 1), e.g. 2 when the tool's check "
         "of the wireless module opens a connection before the upgrade's",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, 1000000, &n) || n == 0)
                 return "expected a number from 1";
             o.m_dropConnection = static_cast<uint32_t>(n);
             return {};
         }},
        {"max-connections", 0, "N",
         "accept N TCP connections, then stop listening: later connections, the tool's reconnects too, are "
         "refused; with --drop-connection K, N is at least K (N = K: the reconnect after the reset is refused)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, 1000000, &n) || n == 0)
                 return "expected a number from 1";
             o.m_nMaxConnections = static_cast<uint32_t>(n);
             return {};
         }},
        // The run.
        {"report", 0, "PATH", "write the JSON report to PATH on exit; - is standard output (the default)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "expected a path";
             o.m_strReport = v;
             return {};
         }},
        {"report-limit", 0, "N",
         "keep the first N entries of each list of the report (commands, write blocks, violations, ...); the "
         "report counts the others in <list>_dropped (default 100000)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, UINT32_MAX, &n) || n == 0)
                 return "expected a number from 1";
             o.m_nReportLimit = n;
             return {};
         }},
        {"duration-ms", 0, "MS", "stop after MS milliseconds (default: run until SIGTERM or SIGINT)",
         [](CSimOptions& o, const std::string& v) { return SetWait(&o.m_nDurationMs, v); }},
        {"wait-divisor", 0, "N",
         "divide every delay above by N, as the tool's tests divide its time-outs (default 1)",
         [](CSimOptions& o, const std::string& v) -> std::string {
             uint64_t n = 0;
             if (!ParseNumber(v, 1000000, &n) || n == 0)
                 return "expected a number from 1";
             o.m_nWaitDivisor = static_cast<uint32_t>(n);
             return {};
         }},
        {"quiet", 'q', nullptr, "log errors only",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_nVerbosity = 0; return {}; }},
        {"verbose", 'v', nullptr, "log every frame and datagram as well",
         [](CSimOptions& o, const std::string&) -> std::string { o.m_nVerbosity = 2; return {}; }},
        {"help", 'h', nullptr, "show this text", nullptr},
    };
    return specs;
}

// Words of `text` in lines of at most `width` columns; lines after the first
// are indented to `indent` (the first continues where the caller left off).
std::string Wrap(const std::string& text, size_t indent, size_t width)
{
    std::string out;
    size_t column = indent;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        start = end + 1;
    }
    return out;
}

const OptionSpec* FindSpec(std::string_view name)
{
    for (const OptionSpec& spec : Specs())
        if (name == spec.name)
            return &spec;
    return nullptr;
}

const OptionSpec* FindShort(char c)
{
    for (const OptionSpec& spec : Specs())
        if (spec.shortName != 0 && spec.shortName == c)
            return &spec;
    return nullptr;
}

}  // namespace

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out)
{
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty())
        return false;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > max)
        return false;
    *out = value;
    return true;
}

bool ParseIpText(const std::string& text, CIpAddress* out)
{
    const std::vector<std::string> parts = Split(text, '.');
    if (parts.size() != 4)
        return false;
    CIpAddress ip;
    for (size_t i = 0; i < 4; ++i) {
        uint64_t n = 0;
        if (parts[i].empty() || parts[i].size() > 3 || parts[i].find_first_not_of("0123456789") != std::string::npos ||
            !ParseNumber(parts[i], 255, &n))
            return false;
        ip.m_octets[i] = static_cast<uint8_t>(n);
    }
    *out = ip;
    return true;
}

bool ParseMacText(const std::string& text, CMacAddress* out)
{
    if (text.size() != 17)
        return false;
    const char separator = text[2];
    if (separator != '-' && separator != ':')
        return false;
    CMacAddress mac;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != separator)
            return false;
        if (!ParseHexBytes(text.substr(3 * i, 2), &mac.m_octets[i], 1))
            return false;
    }
    *out = mac;
    return true;
}

ParseOutcome ParseSimOptions(int argc, const char* const* argv, CSimOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const OptionSpec* spec = nullptr;
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            const size_t eq = arg.find('=');
            spec = FindSpec(std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
            if (eq != std::string::npos)
                inlineValue = arg.substr(eq + 1);
        } else if (arg.size() == 2 && arg[0] == '-') {
            spec = FindShort(arg[1]);
        }
        if (spec == nullptr) {
            *error = "unknown option '" + arg + "' (see --help)";
            return ParseOutcome::Error;
        }
        if (spec->apply == nullptr)
            return ParseOutcome::Help;
        std::string value;
        if (spec->arg != nullptr) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                *error = "--" + std::string(spec->name) + " needs " + spec->arg;
                return ParseOutcome::Error;
            }
        } else if (inlineValue) {
            *error = "--" + std::string(spec->name) + " takes no value";
            return ParseOutcome::Error;
        }
        const std::string problem = spec->apply(*options, value);
        if (!problem.empty()) {
            *error = "--" + std::string(spec->name) + " " + value + ": " + problem;
            return ParseOutcome::Error;
        }
    }
    if (options->m_dropConnection && !options->m_dropAfterBytes) {
        *error = "--drop-connection needs --drop-after";
        return ParseOutcome::Error;
    }
    if (options->m_dropConnection && options->m_nMaxConnections != 0 &&
        *options->m_dropConnection > options->m_nMaxConnections) {
        *error = "--drop-connection " + std::to_string(*options->m_dropConnection) +
                 ": that connection is never accepted with --max-connections " +
                 std::to_string(options->m_nMaxConnections);
        return ParseOutcome::Error;
    }
    if (!options->m_bRouterIpGiven && options->m_strBind != "0.0.0.0")
        ParseIpText(options->m_strBind, &options->m_router.m_ip);
    return ParseOutcome::Run;
}

std::string SimUsageText()
{
    std::string text =
        "Usage: gateway-sim [OPTION]...\n"
        "A simulated home gateway for trying and testing the upgrade tool without hardware.\n"
        "The router module answers on UDP and TCP port 1280: the discovery broadcast, the echo of\n"
        "commands 6, 7, 8 and 10, the download packets with their raw image and result packet; every\n"
        "other frame on TCP goes to the simulated wireless module, which answers the diagnostic\n"
        "commands and the write blocks. A JSON report of what was received is written on exit\n"
        "(SIGTERM, SIGINT or --duration-ms). The log goes to standard error.\n"
        "\n"
        "Times are milliseconds. COUNT limits a fault to the command's first COUNT times; without\n"
        "it the fault is permanent. Numbers may be decimal or 0x-prefixed hexadecimal.\n"
        "\n";
    const char* const headings[] = {"Network:", "Router module:", "Wireless module:", "Faults:", "Run:"};
    const char* const firsts[] = {"bind", "ip", "firmware-version", "no-answer", "report"};
    for (const OptionSpec& spec : Specs()) {
        for (size_t h = 0; h < std::size(firsts); ++h)
            if (std::strcmp(spec.name, firsts[h]) == 0)
                text += std::string(h == 0 ? "" : "\n") + headings[h] + "\n";
        std::string left = "  ";
        left += spec.shortName != 0 ? std::string("-") + spec.shortName + ", " : std::string("    ");
        left += "--" + std::string(spec.name);
        if (spec.arg != nullptr)
            left += " " + std::string(spec.arg);
        text += left;
        if (left.size() < 34)
            text += std::string(34 - left.size(), ' ');
        else
            text += "\n" + std::string(34, ' ');
        text += Wrap(spec.help, 34, 100) + "\n";
    }
    text += "\nCommand names (CMD):\n  ";
    size_t column = 2;
    for (std::string_view name : SimCommandNames()) {
        if (column + name.size() + 1 > 96) {
            text += "\n  ";
            column = 2;
        }
        text += std::string(name) + " ";
        column += name.size() + 1;
    }
    text +=
        "\n  discover, erase-nvram, enter-force-load, leave-force-load and check are the router's UDP\n"
        "  commands 1, 6, 7, 8 and 10; rut-begin's answer is the result packet; the others are the\n"
        "  wireless module's (write: every write block).\n"
        "\nExample: the router refuses an image, and the module's reset is refused twice:\n"
        "  gateway-sim --bind 127.0.0.1 --router-result 3 --error-reply reset=0x03,2\n";
    return text;
}

}  // namespace sim

/*
 * Declares the simulator's command line with CLI11 and turns it into CSimOptions. Each option has
 * an Apply that writes one value into the options and returns an error text. While CLI11 parses, a
 * validator runs that Apply on a scratch CSimOptions, so a bad value fails at once and the message
 * names the option. Afterwards Finish runs every collected value through its Apply again on the
 * real options, in command-line order, then checks the rules that span options. Fault options add
 * CFaultRule entries, and an optional ",COUNT" turns a rule from permanent into one limited to
 * that many uses.
 */
#include "sim/sim_options.h"

#include "common/command_line.h"
#include "common/number_text.h"
#include "sim/router_packet.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

namespace {

// 24 hours in milliseconds, 86,400,000, which fits a uint32_t.
constexpr uint32_t kMaxWaitMs = 24u * 3600u * 1000u;
constexpr size_t kMaxFirmwareVersion = 62;
constexpr size_t kMaxDashboardVersion = 255;
constexpr uint64_t kMaxReplyLength = 8192;

// Applies one value of an option to the options; returns an error text,
// empty on success.
using Apply = std::function<std::string(CSimOptions&, const std::string&)>;

// Empty parts are kept: "a,,b" gives {"a", "", "b"}, "" gives {""}, and a trailing separator gives
// an empty last part.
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
    // Without a comma, the whole text is the value and the rule is left as it is. "0x03,2" gives
    // the value "0x03", makes the rule non-permanent, and sets m_nRemaining to 2.
    const size_t comma = text.find(',');
    *value = text.substr(0, comma);
    if (comma == std::string::npos)
        return {};
    const auto count = ParseNumber(text.substr(comma + 1), UINT32_MAX);
    // A count of 0 is refused, since a rule that may fire zero times would do nothing.
    if (!count || *count == 0)
        return "COUNT must be a number from 1";
    rule->m_bAlways = false;
    rule->m_nRemaining = static_cast<uint32_t>(*count);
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
    // These three commands have no reply to drop or resize, so no-answer and reply-length rules
    // for them are refused.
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
    // --no-echo makes the same NoAnswer rule as --no-answer; for example, "6" is the same as
    // "erase-nvram".
    rule.m_kind = FaultKind::NoAnswer;
    std::string code;
    std::string error = SplitCount(text, &code, &rule);
    const auto value = ParseNumber(code, 255);
    if (error.empty() && !value)
        error = "CODE must be a router command code";
    std::optional<SimCommand> command;
    // The value is at most 255, so the cast loses nothing. Only the five router codes map to a
    // command; 0x0A, for example, gives check.
    if (error.empty() && !(command = SimCommandFromRouterCode(static_cast<uint8_t>(*value))))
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
    // Splits at the first '='. For example, "reset=0x03,2" gives Reset, the value 3 and a count of
    // 2; the count is split off before the value is parsed against max.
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
    const auto parsed = ParseNumber(valueText, max);
    if (!parsed)
        return "VALUE '" + valueText + "' is not a number up to " + std::to_string(max);
    *value = *parsed;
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
    // Only the wireless module's commands can get an error byte, and never the unanswered
    // handshake-sync.
    if (!IsDiagCommand(rule.m_command) || rule.m_command == SimCommand::HandShakeSync)
        return "error replies are for the wireless module's commands";
    // Just these five error bytes are accepted; any other number up to 255 is refused here.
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
    // ParseNumber caps the length at kMaxReplyLength; a zero length is refused separately.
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
    const auto value = ParseNumber(valueText, max);
    if (error.empty() && (!value || *value < min))
        error = "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
    if (!error.empty())
        return error;
    // Block faults keep their number as the block to match; the other kinds keep it as the value
    // they report.
    if (kind == FaultKind::RefuseBlock || kind == FaultKind::NoAckBlock)
        rule.m_nBlock = static_cast<uint32_t>(*value);
    else
        rule.m_nValue = static_cast<uint32_t>(*value);
    o.m_faults.Add(rule);
    return {};
}

std::string SetText(std::string* target, const std::string& text, size_t max)
{
    // The limit counts bytes of the std::string, so a multi-byte UTF-8 character counts more than
    // once.
    if (text.size() > max)
        return "at most " + std::to_string(max) + " characters";
    *target = text;
    return {};
}

// Applies that set a flag, or a text of at most `max` characters.
Apply SetFlag(bool CSimOptions::*member)
{
    // A flag's Apply ignores the value text; each occurrence just sets the member again.
    return [member](CSimOptions& o, const std::string&) -> std::string {
        o.*member = true;
        return {};
    };
}

Apply SetTextOf(std::string CSimOptions::*member, size_t max)
{
    return [member, max](CSimOptions& o, const std::string& v) { return SetText(&(o.*member), v, max); };
}

std::string ParseIdentity(const std::string& text, CRouterIdentity* out)
{
    // The text must have exactly two commas, so a MAC written with commas, or a version containing
    // one, is refused.
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 3)
        return "expected IP,MAC,VERSION";
    const auto ip = CIpAddress::Parse(parts[0]);
    if (!ip)
        return "'" + parts[0] + "' is not an IPv4 address";
    const auto mac = CMacAddress::Parse(parts[1]);
    if (!mac)
        return "'" + parts[1] + "' is not a MAC address";
    out->m_ip = *ip;
    out->m_mac = *mac;
    // The limit is the router packet's version field, the same one that BuildDiscoveryReply fills.
    if (parts[2].size() > ROUTER_VERSION_FIELD)
        return "the version text has at most 21 characters";
    out->m_strVersion = parts[2];
    return {};
}

// The command line as CLI11 declarations. Every option applies its values
// through its Apply, in the order of the command line, so that a later value
// wins and fault rules keep their order; each value is checked while it is
// parsed (the same Apply on a scratch copy), so that an error names the
// option.
class CCommandLine {
public:
    explicit CCommandLine(CSimOptions& options);

    CLI::App& App() { return m_app; }
    // The last value refused while parsing: "--option VALUE: why".
    const std::string& Problem() const { return m_problem; }
    // Applies every value given, in command-line order, then the checks that
    // span options. Returns an error text, empty on success.
    std::string Finish();

private:
    void Group(const char* name) { m_group = name; }
    CLI::Option* Value(const std::string& name, const std::string& typeName, const std::string& help, Apply apply,
                       const std::string& range = "");
    CLI::Option* Flag(const std::string& name, const std::string& help, Apply apply);
    template <class T>
    CLI::Option* Number(const std::string& name, T CSimOptions::*member, uint64_t min, uint64_t max,
                        const std::string& help, const std::string& typeName = "N");
    CLI::Option* Wait(const std::string& name, uint32_t CSimOptions::*member, const std::string& help)
    {
        return Number(name, member, 0, kMaxWaitMs, help, "MS");
    }

    CSimOptions& m_options;
    CLI::App m_app;
    std::string m_group;
    std::string m_problem;
    // Each declared option with its Apply, in declaration order; Finish finds an option's Apply by
    // comparing pointers.
    std::vector<std::pair<const CLI::Option*, Apply>> m_applies;
};

CLI::Option* CCommandLine::Value(const std::string& name, const std::string& typeName, const std::string& help,
                                 Apply apply, const std::string& range)
{
    CLI::Option* option = m_app.add_option(name, help)
                              ->type_name(typeName)
                              ->group(m_group)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->check(CLI::Validator(
                                  [this, apply, name](std::string& text) {
                                      // Validation starts from default options, so it cannot see
                                      // other options' values; checks that need them wait for
                                      // Finish.
                                      CSimOptions scratch;
                                      const std::string problem = apply(scratch, text);
                                      if (!problem.empty())
                                          m_problem = name + " " + text + ": " + problem;
                                      // A non-empty text makes CLI11 throw a ValidationError;
                                      // ParseSimOptions then reports m_problem, which names the
                                      // option and the value.
                                      return problem;
                                  },
                                  range));
    m_applies.emplace_back(option, std::move(apply));
    return option;
}

CLI::Option* CCommandLine::Flag(const std::string& name, const std::string& help, Apply apply)
{
    CLI::Option* option = m_app.add_flag(name, help)
                              ->group(m_group)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->disable_flag_override();
    m_applies.emplace_back(option, std::move(apply));
    return option;
}

template <class T>
CLI::Option* CCommandLine::Number(const std::string& name, T CSimOptions::*member, uint64_t min, uint64_t max,
                                  const std::string& help, const std::string& typeName)
{
    // The range text is built once and used both in the help and in the error text.
    const std::string range = NumberRange(min, max).get_description();
    return Value(
        name, typeName, help,
        [member, min, max, range](CSimOptions& o, const std::string& text) -> std::string {
            const auto value = ParseNumber(text, max);
            // For example, "--port 70000" fails here, because ParseNumber refuses anything above
            // 65535.
            if (!value || *value < min)
                return "expected a number in " + range;
            // The value has already been checked against min and max, and is then converted to
            // whatever type the member has.
            o.*member = static_cast<std::remove_reference_t<decltype(o.*member)>>(*value);
            return {};
        },
        range);
}

CCommandLine::CCommandLine(CSimOptions& options)
    : m_options(options),
      m_app("A simulated home gateway for trying and testing the upgrade tool without hardware.\n"
            "The router module answers on UDP and TCP port 1280: the discovery broadcast, the echo of\n"
            "commands 6, 7, 8 and 10, the download packets with their raw image and result packet; every\n"
            "other frame on TCP goes to the simulated wireless module, which answers the diagnostic\n"
            "commands and the write blocks. A JSON report of what was received is written on exit\n"
            "(SIGTERM, SIGINT or --duration-ms). The log goes to standard error.\n"
            "\n"
            "Times are milliseconds. COUNT limits a fault to the command's first COUNT times; without\n"
            "it the fault is permanent. Numbers may be decimal or 0x-prefixed hexadecimal.",
            "gateway-sim")
{
    // Unknown arguments are collected rather than rejected by CLI11, and Finish reports the first
    // of them with its own text.
    m_app.allow_extras();
    // Sets the help text's option column to 36 characters.
    m_app.get_formatter()->column_width(36);

    Group("Network");
    Value("--bind", "ADDR", "IPv4 address to bind UDP and TCP to (default 0.0.0.0, which also receives broadcasts)",
          [](CSimOptions& o, const std::string& v) -> std::string {
              if (!CIpAddress::Parse(v))
                  return "not an IPv4 address";
              o.m_strBind = v;
              return {};
          });
    Number("--port", &CSimOptions::m_nPort, 0, 65535,
           "UDP and TCP port (default 1280); 0 picks a free port, the same for both");
    Value("--port-file", "PATH", "write the port number to PATH once both sockets listen",
          [](CSimOptions& o, const std::string& v) -> std::string {
              o.m_strPortFile = v;
              return {};
          });
    Flag("--no-tcp", "do not listen on TCP: the tool's connection is refused",
         SetFlag(&CSimOptions::m_bNoTcp));
    Flag("--share-port",
         "let further simulators bind the same UDP port (each receives the broadcasts); TCP cannot be shared, so "
         "start the further ones with --share-port --no-tcp",
         SetFlag(&CSimOptions::m_bSharePort));

    Group("Router module");
    Value("--ip", "ADDR",
          "IPv4 address the discovery reply reports (default: the bind address, or 192.168.1.1 when bound to 0.0.0.0)",
          [](CSimOptions& o, const std::string& v) -> std::string {
              const auto ip = CIpAddress::Parse(v);
              if (!ip)
                  return "not an IPv4 address";
              o.m_router.m_ip = *ip;
              // Finish uses this flag to decide whether the bind address replaces the reported IP.
              o.m_bRouterIpGiven = true;
              return {};
          });
    Value("--mac", "MAC", "MAC the discovery reply reports, as 02-4B-59-58-00-01 or 02:4b:59:58:00:01 (that is the default)",
          [](CSimOptions& o, const std::string& v) -> std::string {
              const auto mac = CMacAddress::Parse(v);
              if (!mac)
                  return "not a MAC address";
              o.m_router.m_mac = *mac;
              return {};
          });
    Value("--router-version", "TEXT",
          "router version text in the discovery reply, at most 21 characters (default 90.90.1.16-demo)",
          [](CSimOptions& o, const std::string& v) { return SetText(&o.m_router.m_strVersion, v, ROUTER_VERSION_FIELD); });
    Value("--router-version-after", "TEXT",
          "the version the router reports after a successful APP image, its running software; BOOT and "
          "customization images leave it (default 90.90.1.17-demo, the demo APP package's)",
          SetTextOf(&CSimOptions::m_strRouterVersionAfter, ROUTER_VERSION_FIELD));
    Flag("--null-mac-first", "answer a discovery first with a reply whose MAC is 00-00-00-00-00-00",
         SetFlag(&CSimOptions::m_bNullMacFirst));
    Value("--second-router", "IP,MAC,VERSION", "answer a discovery a second time, as another router",
          [](CSimOptions& o, const std::string& v) {
              CRouterIdentity id;
              std::string error = ParseIdentity(v, &id);
              if (error.empty())
                  o.m_secondRouter = id;
              return error;
          });
    Flag("--second-router-first", "send the second router's discovery reply before this router's",
         SetFlag(&CSimOptions::m_bSecondRouterFirst));
    Value("--router-result", "N", "result in the router's result packet after an image (default 4, success)",
          [](CSimOptions& o, const std::string& v) -> std::string {
              // The only signed option; it is parsed over the full int32_t range, so negative
              // results can be given.
              const auto n = ParseSignedNumber(v, INT32_MIN, INT32_MAX);
              if (!n)
                  return "expected a signed 32-bit number";
              o.m_nRouterResult = static_cast<int32_t>(*n);
              return {};
          });
    Flag("--no-router-result", "never send the result packet after a router image",
         SetFlag(&CSimOptions::m_bNoRouterResult));
    Wait("--result-delay-ms", &CSimOptions::m_nResultDelayMs,
         "time between the image's last byte and the result packet (default 2000); --wait-divisor divides it, but "
         "not below 50");
    Wait("--raw-timeout-ms", &CSimOptions::m_nRawTimeoutMs,
         "give up an image whose bytes stop coming for this long; no result is sent (default 30000)");

    Group("Wireless module");
    Value("--firmware-version", "TEXT",
          "the wireless firmware's version text, at most 62 characters (default 90.90.3.6-demo)",
          SetTextOf(&CSimOptions::m_strFirmwareVersion, kMaxFirmwareVersion));
    Value("--dashboard-version", "TEXT",
          "the dashboard's version text, at most 255 characters (default 90.90.5.1-demo)",
          SetTextOf(&CSimOptions::m_strDashboardVersion, kMaxDashboardVersion));
    Value("--firmware-version-after", "TEXT",
          "the firmware's version after a download below --dashboard-address that the module restarts from into "
          "normal operation (default 90.90.3.7-demo, the demo firmware package's)",
          SetTextOf(&CSimOptions::m_strFirmwareVersionAfter, kMaxFirmwareVersion));
    Value("--dashboard-version-after", "TEXT",
          "the dashboard's version after such a download at or above --dashboard-address (default 90.90.5.2-demo, "
          "the demo dashboard package's)",
          SetTextOf(&CSimOptions::m_strDashboardVersionAfter, kMaxDashboardVersion));
    Number("--dashboard-address", &CSimOptions::m_nDashboardAddress, 0, UINT32_MAX,
           "write blocks at or above ADDR are the dashboard's, below it the firmware's (default 0x00800000)", "ADDR");
    Flag("--keep-versions",
         "report the versions of the start also after successful upgrades, of the router and of the module",
         SetFlag(&CSimOptions::m_bKeepVersions));
    Flag("--no-dashboard-version", "the module reports that it has no dashboard version",
         SetFlag(&CSimOptions::m_bNoDashboardVersion));
    Value("--unlock-code", "HEX", "accept only this 8-byte unlock code (16 hex digits); default: any code",
          [](CSimOptions& o, const std::string& v) -> std::string {
              std::array<uint8_t, 8> code{};
              // ParseHexBytes must fill all 8 bytes from exactly 16 hex digits.
              if (!ParseHexBytes(v, code))
                  return "expected 16 hex digits";
              o.m_unlockCode = code;
              return {};
          });
    Flag("--in-downloader", "the module starts in its downloader",
         SetFlag(&CSimOptions::m_bStartInDownloader));
    Flag("--offline", "the module starts in offline mode", SetFlag(&CSimOptions::m_bStartOffline));
    Flag("--still-in-downloader", "after a reset the module comes back in its downloader",
         SetFlag(&CSimOptions::m_bStillInDownloader));
    Wait("--restart-ms", &CSimOptions::m_nRestartMs,
         "how long the module is silent after a switch to its downloader, a reset or the router's forcing command; "
         "the router does not echo command 10 meanwhile (default 5000)");
    Number("--never-back", &CSimOptions::m_nNeverBackRestart, 1, UINT32_MAX,
           "the module's N-th restart (from 1) never ends");
    Value("--restore-status", "B5,B6",
          "bytes 5 and 6 of the NV restore status reply (default: 0,0 without a backup; after a backup 1,1 until a "
          "restore or a restart into normal operation, then 1,0)",
          [](CSimOptions& o, const std::string& v) -> std::string {
              const std::vector<std::string> parts = Split(v, ',');
              // Both bytes are required and must be exactly two; "1" or "1,2,3" leaves a value
              // missing and is refused.
              const auto b5 = parts.size() == 2 ? ParseNumber(parts[0], 255) : std::nullopt;
              const auto b6 = parts.size() == 2 ? ParseNumber(parts[1], 255) : std::nullopt;
              if (!b5 || !b6)
                  return "expected two byte values, B5,B6";
              o.m_restoreStatus = std::array<uint8_t, 2>{static_cast<uint8_t>(*b5), static_cast<uint8_t>(*b6)};
              return {};
          });

    Group("Faults");
    Value("--no-answer", "CMD[,COUNT]", "do not answer CMD (always, or its first COUNT times)", AddNoAnswer);
    Value("--no-echo", "CODE[,COUNT]", "do not answer router command CODE (1, 6, 7, 8, 10)", AddNoEcho);
    Value("--error-reply", "CMD=BYTE[,COUNT]",
          "answer a wireless command with a final error reply (0x13, 0x14, 0x15), a refusal 0x18, or the 3-byte "
          "refusal 0x03. The tool takes only the replies it waits for: to reset, unlock and write it takes 0x03 "
          "alone, and 0x13, 0x14, 0x15 or 0x18 there looks to it like no answer; to every other command it takes "
          "those, and 0x03 looks like no answer",
          AddErrorReply);
    Value("--reply-length", "CMD=LEN[,COUNT]", "cut or zero-pad CMD's reply to LEN bytes", AddReplyLength);
    Value("--handshake-status", "N[,COUNT]", "status byte of the handshake reply (default 0, accepted)",
          [](CSimOptions& o, const std::string& v) {
              return AddValueRule(o, v, SimCommand::HandShake, FaultKind::HandshakeStatus, 0, 255);
          });
    Value("--nv-backup-fail", "CODE[,COUNT]", "the NV backup fails with CODE (1 to 255; 1-4 have log texts)",
          [](CSimOptions& o, const std::string& v) {
              return AddValueRule(o, v, SimCommand::NvBackup, FaultKind::NvFailure, 1, 255);
          });
    Value("--nv-restore-fail", "CODE[,COUNT]", "the NV restore fails with CODE (1 to 255)",
          [](CSimOptions& o, const std::string& v) {
              return AddValueRule(o, v, SimCommand::NvRestore, FaultKind::NvFailure, 1, 255);
          });
    Value("--refuse-block", "N[,COUNT]",
          "refuse write block N (counted from 1 since the last unlock; a retry keeps its number)",
          [](CSimOptions& o, const std::string& v) {
              return AddValueRule(o, v, SimCommand::Write, FaultKind::RefuseBlock, 1, UINT32_MAX);
          });
    Value("--no-ack-block", "N[,COUNT]", "do not answer write block N",
          [](CSimOptions& o, const std::string& v) {
              return AddValueRule(o, v, SimCommand::Write, FaultKind::NoAckBlock, 1, UINT32_MAX);
          });
    Wait("--reply-delay-ms", &CSimOptions::m_nReplyDelayMs, "hold every reply, UDP and TCP, this long (default 0)");
    Flag("--damaged-frames", "send a copy of each TCP reply with a bad check sequence before it",
         SetFlag(&CSimOptions::m_bDamagedFrames));
    Number("--garbage", &CSimOptions::m_nGarbageBytes, 0, 65536,
           "send N garbage bytes, closed by a flag, before each TCP reply (fewer than 3 are kept by the tool's "
           "reader and spoil the reply after them)");
    Flag("--udp-damaged", "send a datagram with a bad check sequence before each UDP reply",
         SetFlag(&CSimOptions::m_bUdpDamaged));
    // Kept, so that --drop-connection can require --drop-after through needs().
    CLI::Option* dropAfter =
        Number("--drop-after", &CSimOptions::m_dropAfterBytes, 0, UINT64_MAX,
               "reset the first TCP connection that has received N bytes (a mid-transfer drop; 0: as soon as it is "
               "accepted), or the one --drop-connection names; later ones stay");
    Number("--drop-connection", &CSimOptions::m_dropConnection, 1, 1000000,
           "with --drop-after: reset the K-th accepted TCP connection only (from 1), e.g. 2 when the tool's check "
           "of the wireless module opens a connection before the upgrade's",
           "K")
        ->needs(dropAfter);
    Number("--max-connections", &CSimOptions::m_nMaxConnections, 1, 1000000,
           "accept N TCP connections, then stop listening: later connections, the tool's reconnects too, are "
           "refused; with --drop-connection K, N is at least K (N = K: the reconnect after the reset is refused)");

    Group("Run");
    Value("--report", "PATH", "write the JSON report to PATH on exit; - is standard output (the default)",
          [](CSimOptions& o, const std::string& v) -> std::string {
              if (v.empty())
                  return "expected a path";
              o.m_strReport = v;
              return {};
          });
    Number("--report-limit", &CSimOptions::m_nReportLimit, 1, UINT32_MAX,
           "keep the first N entries of each list of the report (commands, write blocks, violations, ...); the "
           "report counts the others in <list>_dropped (default 100000)");
    Wait("--duration-ms", &CSimOptions::m_nDurationMs,
         "stop after MS milliseconds (default: run until SIGTERM or SIGINT)");
    Number("--wait-divisor", &CSimOptions::m_nWaitDivisor, 1, 1000000,
           "divide every delay above by N, as the tool's tests divide its time-outs (default 1)");
    // -q and -v set the same member; since values are applied in command-line order, "-v -q" ends
    // at 0.
    Flag("-q,--quiet", "log errors only", [](CSimOptions& o, const std::string&) -> std::string {
        o.m_nVerbosity = 0;
        return {};
    });
    Flag("-v,--verbose", "log every frame and datagram as well",
         [](CSimOptions& o, const std::string&) -> std::string {
             o.m_nVerbosity = 2;
             return {};
         });

    std::string names = "Command names (CMD):\n ";
    // Wraps the name list before 96 columns. column counts the leading space, and each name adds
    // its length plus one for the space before it.
    size_t column = 1;
    for (std::string_view name : SimCommandNames()) {
        if (column + name.size() + 1 > 96) {
            names += "\n ";
            column = 1;
        }
        names += " " + std::string(name);
        column += name.size() + 1;
    }
    m_app.footer(names +
                 "\n  discover, erase-nvram, enter-force-load, leave-force-load and check are the router's UDP\n"
                 "  commands 1, 6, 7, 8 and 10; rut-begin's answer is the result packet; the others are the\n"
                 "  wireless module's (write: every write block).\n"
                 "\nExample: the router refuses an image, and the module's reset is refused twice:\n"
                 "  gateway-sim --bind 127.0.0.1 --router-result 3 --error-reply reset=0x03,2");
}

std::string CCommandLine::Finish()
{
    // Anything that allow_extras collected is an unknown option; it is reported before any value
    // is applied.
    if (!m_app.remaining().empty())
        return "unknown option '" + m_app.remaining().front() + "' (see --help)";
    std::vector<const CLI::Option*> options;
    for (const auto& [option, apply] : m_applies)
        options.push_back(option);
    for (const auto& [option, value] : InCommandLineOrder(m_app, options)) {
        // Each value goes through the Apply of the option it belongs to, so later values overwrite
        // earlier ones, and fault rules are added in the order given.
        for (const auto& [declared, apply] : m_applies) {
            if (declared != option)
                continue;
            const std::string problem = apply(m_options, value);
            if (!problem.empty())  // checked already while parsing
                return option->get_name() + ": " + problem;
        }
    }
    // m_nMaxConnections 0 means no limit here. With K = 3 and N = 2, connection 3 is never
    // accepted, so the pair is refused.
    if (m_options.m_dropConnection && m_options.m_nMaxConnections != 0 &&
        *m_options.m_dropConnection > m_options.m_nMaxConnections)
        return "--drop-connection " + std::to_string(*m_options.m_dropConnection) +
               ": that connection is never accepted with --max-connections " +
               std::to_string(m_options.m_nMaxConnections);
    // Without --ip, a specific bind address is also the address that discovery reports. m_strBind
    // is set only once --bind's Apply has parsed it, so dereferencing the result is expected to
    // succeed.
    if (!m_options.m_bRouterIpGiven && m_options.m_strBind != "0.0.0.0")
        m_options.m_router.m_ip = *CIpAddress::Parse(m_options.m_strBind);
    return {};
}

}  // namespace

ParseOutcome ParseSimOptions(int argc, const char* const* argv, CSimOptions* options, std::string* error)
{
    CCommandLine commandLine(*options);
    try {
        // CLI11 reports help, validation failures and other parse errors by throwing; each case
        // below becomes one outcome.
        commandLine.App().parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return ParseOutcome::Help;
    } catch (const CLI::ValidationError& e) {
        *error = commandLine.Problem().empty() ? e.what() : commandLine.Problem();
        return ParseOutcome::Error;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return ParseOutcome::Error;
    }
    *error = commandLine.Finish();
    return error->empty() ? ParseOutcome::Run : ParseOutcome::Error;
}

std::string SimUsageText()
{
    // A throwaway options object: building the command line only declares options, and help()
    // reads nothing from the options.
    CSimOptions options;
    CCommandLine commandLine(options);
    return commandLine.App().help();
}

}  // namespace sim

/*
 * Tests sim::ParseSimOptions and what it fills in: defaults, parsed values, fault rules in a
 * CFaultPlan, error messages and the usage text. Parse puts a program name in front of the
 * arguments and returns Run, Help or Error, with a message in error on failure. Two tests load the
 * embedded demo packages and compare their version texts with the simulator's versions through
 * Accepted, a local model of the version rule a Check applies. CFaultPlan is also tested on its
 * own: Take uses a counted rule until its count runs out and then falls through to a later rule.
 */
#include "sim/sim_options.h"

#include "packages/upgrade_item.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using sim::CSimOptions;
using sim::FaultKind;
using sim::ParseOutcome;
using sim::SimCommand;

ParseOutcome Parse(std::vector<std::string> args, CSimOptions* options, std::string* error)
{
    // argv[0] holds a program name, as on a real command line, so options start at index 1.
    std::vector<const char*> argv = {"gateway-sim"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // The strings in args live until Parse returns, so the pointers in argv stay valid for the
    // call.
    return sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(SimOptions, DefaultsDescribeAWorkingGateway)
{
    CSimOptions o;
    std::string error;
    ASSERT_EQ(Parse({}, &o, &error), ParseOutcome::Run);
    EXPECT_EQ(o.m_nPort, 1280);
    EXPECT_EQ(o.m_strBind, "0.0.0.0");
    EXPECT_EQ(o.m_router.m_ip.Format(), "192.168.1.1");
    EXPECT_EQ(o.m_router.m_mac.Format(), "02-4B-59-58-00-01");
    EXPECT_EQ(o.m_nRouterResult, 4);
    // Versions on the line of the program's demo packages (90.90.x).
    EXPECT_EQ(o.m_router.m_strVersion, "90.90.1.16-demo");
    EXPECT_EQ(o.m_strFirmwareVersion, "90.90.3.6-demo");
    EXPECT_EQ(o.m_strDashboardVersion, "90.90.5.1-demo");
    EXPECT_FALSE(o.m_unlockCode) << "any unlock code, also the demo packages' one";
    EXPECT_TRUE(o.m_faults.Empty());
    EXPECT_EQ(o.m_strReport, "-");
}

// The first three numbers of a version text (three runs of digits, each
// closed by a '.'), or nothing for a text that is none.
std::optional<std::array<uint32_t, 3>> VersionLine(const std::string& text)
{
    // Each number starts at zero so its digits accumulate from nothing.
    std::array<uint32_t, 3> numbers{};
    size_t i = 0;
    for (uint32_t& n : numbers) {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            n = n * 10 + static_cast<uint32_t>(text[i++] - '0');
        if (i == start || i >= text.size() || text[i] != '.')
            return std::nullopt;
        ++i;
    }
    return numbers;
}

// Whether a Check lets a row with `package` be upgraded on a device that
// reports `device`: same first and second numbers, and the same third unless
// the device's is 0.
bool Accepted(const std::string& device, const std::string& package)
{
    const auto d = VersionLine(device);
    const auto p = VersionLine(package);
    // Texts that are not version lines, and identical texts, are never held back.
    if (!d || !p || device == package)
        return true;
    return (*d)[0] == (*p)[0] && (*d)[1] == (*p)[1] && ((*d)[2] == 0 || (*d)[2] == (*p)[2]);
}

TEST(SimOptions, DefaultVersionsAcceptTheDemoPackagesAndRealVersionsDoNot)
{
#if !KYX_DEMO_PACKAGES
    GTEST_SKIP() << "built with the vendor's packages";
#endif
    const CSimOptions o;
    // Rows 0 to 2 compare with the router's version, row 3 with the firmware's;
    // the dashboard row is never held back by its version.
    const std::string devices[] = {o.m_router.m_strVersion, o.m_router.m_strVersion, o.m_router.m_strVersion,
                                   o.m_strFirmwareVersion};
    for (int row = 0; row < 4; ++row) {
        CBinFile file;
        // g_EmbeddedImageIds is indexed by row, giving each row's embedded package.
        ASSERT_TRUE(file.LoadFromResource(g_EmbeddedImageIds[static_cast<size_t>(row)])) << row;
        const std::string package = file.GetVersionText();
        ASSERT_TRUE(VersionLine(package)) << package;
        EXPECT_TRUE(Accepted(devices[row], package)) << row << ": " << devices[row] << " / " << package;
        // What real gateways report lies on other lines.
        for (const char* real : {"3.1.2.17", "2.1.0.15", "1.2.0.7", "90.91.1.4", "9.90.1.4"})
            EXPECT_FALSE(Accepted(real, package)) << row << ": " << real << " / " << package;
    }
    // The dashboard version must still be a version line, even though no row is checked against
    // it.
    EXPECT_TRUE(VersionLine(o.m_strDashboardVersion));
}

// After a successful run the simulator reports the versions of the demo
// packages it was sent (the router: the APP package's, its running software),
// and a second Check passes with them.
TEST(SimOptions, VersionsAfterAnUpgradeAreTheDemoPackagesVersions)
{
#if !KYX_DEMO_PACKAGES
    GTEST_SKIP() << "built with the vendor's packages";
#endif
    const CSimOptions o;
    EXPECT_FALSE(o.m_bKeepVersions);
    std::array<std::string, 5> packages;
    for (size_t row = 0; row < packages.size(); ++row) {
        CBinFile file;
        ASSERT_TRUE(file.LoadFromResource(g_EmbeddedImageIds[row])) << row;
        packages[row] = file.GetVersionText();
    }
    // packages is indexed by row, so the ImageType values pick rows here.
    EXPECT_EQ(o.m_strRouterVersionAfter, packages[IMAGE_APP]);
    EXPECT_EQ(o.m_strFirmwareVersionAfter, packages[IMAGE_FIRMWARE]);
    EXPECT_EQ(o.m_strDashboardVersionAfter, packages[IMAGE_DASHBOARD]);
    const std::string devices[] = {o.m_strRouterVersionAfter, o.m_strRouterVersionAfter, o.m_strRouterVersionAfter,
                                   o.m_strFirmwareVersionAfter};
    // Only the first four rows are compared, as in the test above.
    for (size_t row = 0; row < 4; ++row)
        EXPECT_TRUE(Accepted(devices[row], packages[row])) << row << ": " << devices[row] << " / " << packages[row];
}

TEST(SimOptions, ReportedAddressFollowsTheBindAddressUnlessGiven)
{
    CSimOptions a;
    std::string error;
    ASSERT_EQ(Parse({"--bind", "127.0.0.1"}, &a, &error), ParseOutcome::Run);
    // Without --ip, the reported router address takes the bind address instead of the default
    // 192.168.1.1.
    EXPECT_EQ(a.m_router.m_ip.Format(), "127.0.0.1");
    CSimOptions b;
    // --bind=value works like --bind value, and an explicit --ip wins over the bind address.
    ASSERT_EQ(Parse({"--bind=127.0.0.1", "--ip", "192.0.2.7"}, &b, &error), ParseOutcome::Run);
    EXPECT_EQ(b.m_router.m_ip.Format(), "192.0.2.7");
}

TEST(SimOptions, ValuesAreParsed)
{
    CSimOptions o;
    std::string error;
    ASSERT_EQ(Parse({"--mac", "0a:1b:2c:3d:4e:5f", "--router-version", "1.2.3.4", "--second-router",
                     "192.0.2.9,02-00-00-00-00-09,9.9.9.9", "--router-result", "-3", "--unlock-code",
                     "0011223344556677", "--restore-status", "1,0x02", "--drop-after", "0x100", "--port", "0",
                     "--never-back", "2", "--restart-ms", "250", "--report-limit", "10", "--drop-connection", "2",
                     "--max-connections", "2", "-q"},
                    &o, &error),
              ParseOutcome::Run)
        << error;
    EXPECT_EQ(o.m_router.m_mac.Format(), "0A-1B-2C-3D-4E-5F");
    EXPECT_EQ(o.m_router.m_strVersion, "1.2.3.4");
    ASSERT_TRUE(o.m_secondRouter);
    EXPECT_EQ(o.m_secondRouter->m_ip.Format(), "192.0.2.9");
    EXPECT_EQ(o.m_secondRouter->m_strVersion, "9.9.9.9");
    EXPECT_EQ(o.m_nRouterResult, -3);
    ASSERT_TRUE(o.m_unlockCode);
    // 16 hex digits give 8 bytes; byte 7 comes from the last pair, 77.
    EXPECT_EQ((*o.m_unlockCode)[7], 0x77);
    ASSERT_TRUE(o.m_restoreStatus);
    // The second value, 0x02, lands at index 1; numbers may be written in hex.
    EXPECT_EQ((*o.m_restoreStatus)[1], 2);
    // 0x100 = 256.
    EXPECT_EQ(o.m_dropAfterBytes, 256u);
    EXPECT_EQ(o.m_nPort, 0);
    EXPECT_EQ(o.m_nNeverBackRestart, 2u);
    EXPECT_EQ(o.m_nRestartMs, 250u);
    // -q sets the verbosity to 0.
    EXPECT_EQ(o.m_nVerbosity, 0);
    EXPECT_EQ(o.m_nReportLimit, 10u);
    EXPECT_EQ(o.m_dropConnection, 2u);

    CSimOptions after;
    ASSERT_EQ(Parse({"--router-version-after", "3.1.2.18", "--firmware-version-after", "1.2.0.8",
                     "--dashboard-version-after", "ISO 2", "--dashboard-address", "0x400000", "--keep-versions"},
                    &after, &error),
              ParseOutcome::Run)
        << error;
    EXPECT_EQ(after.m_strRouterVersionAfter, "3.1.2.18");
    EXPECT_EQ(after.m_strFirmwareVersionAfter, "1.2.0.8");
    EXPECT_EQ(after.m_strDashboardVersionAfter, "ISO 2");
    EXPECT_EQ(after.m_nDashboardAddress, 0x400000u);
    EXPECT_TRUE(after.m_bKeepVersions);
}

TEST(SimOptions, FaultOptionsBecomeCountedRules)
{
    CSimOptions o;
    std::string error;
    ASSERT_EQ(Parse({"--error-reply", "unlock=0x14,2", "--no-answer", "handshake", "--no-echo", "10,3",
                     "--reply-length", "board-version=67", "--refuse-block", "3", "--no-ack-block", "4,1",
                     "--handshake-status", "5", "--nv-backup-fail", "2"},
                    &o, &error),
              ParseOutcome::Run)
        << error;
    const auto& rules = o.m_faults.Rules();
    // Eight fault options give eight rules, in command-line order.
    ASSERT_EQ(rules.size(), 8u);
    EXPECT_EQ(rules[0].m_command, SimCommand::Unlock);
    EXPECT_EQ(rules[0].m_kind, FaultKind::ErrorReply);
    EXPECT_EQ(rules[0].m_nValue, 0x14u);
    // "unlock=0x14,2" gives value 0x14 with a count of 2, so the rule is not permanent.
    EXPECT_FALSE(rules[0].m_bAlways);
    EXPECT_EQ(rules[0].m_nRemaining, 2u);
    // "handshake" with no count makes a permanent rule.
    EXPECT_TRUE(rules[1].m_bAlways);
    EXPECT_EQ(rules[2].m_command, SimCommand::Check);
    EXPECT_EQ(rules[2].m_nRemaining, 3u);
    // For --reply-length the byte count is stored as the rule's value.
    EXPECT_EQ(rules[3].m_nValue, 67u);
    EXPECT_EQ(rules[4].m_kind, FaultKind::RefuseBlock);
    EXPECT_EQ(rules[4].m_nBlock, 3u);
    EXPECT_EQ(rules[5].m_nBlock, 4u);
    EXPECT_EQ(rules[6].m_command, SimCommand::HandShake);
    EXPECT_EQ(rules[7].m_command, SimCommand::NvBackup);
}

// Each option applies its values in the order of the command line: a later
// value wins, also between two flags that set the same thing.
TEST(SimOptions, ALaterValueWins)
{
    struct Case {
        std::vector<std::string> args;
        uint16_t port;
        int verbosity;
    };
    const Case cases[] = {
        {{"--port", "1", "--port=2"}, 2, 1},
        {{"--port", "0x10", "-q", "-v"}, 16, 2},
        {{"-v", "--port", "0100", "--quiet"}, 100, 0},
    };
    for (const Case& c : cases) {
        CSimOptions o;
        std::string error;
        ASSERT_EQ(Parse(c.args, &o, &error), ParseOutcome::Run) << error;
        EXPECT_EQ(o.m_nPort, c.port) << c.args[0];
        EXPECT_EQ(o.m_nVerbosity, c.verbosity) << c.args[0];
    }
}

TEST(SimOptions, CountedRulesAreUsedUp)
{
    sim::CFaultPlan plan;
    // A Reset rule good for two uses, followed by a permanent one.
    plan.Add({SimCommand::Reset, FaultKind::ErrorReply, 0x03, 0, 2, false});
    plan.Add({SimCommand::Reset, FaultKind::ErrorReply, 0x13, 0, 0, true});
    EXPECT_EQ(plan.Take(SimCommand::Reset, FaultKind::ErrorReply)->m_nValue, 0x03u);
    EXPECT_EQ(plan.Take(SimCommand::Reset, FaultKind::ErrorReply)->m_nValue, 0x03u);
    // The first rule is used up; the permanent one applies from now on.
    EXPECT_EQ(plan.Take(SimCommand::Reset, FaultKind::ErrorReply)->m_nValue, 0x13u);
    // With no rule for Unlock, Take returns nothing.
    EXPECT_FALSE(plan.Take(SimCommand::Unlock, FaultKind::ErrorReply));
}

TEST(SimOptions, BadOptionsAreRefusedWithTheOptionNamed)
{
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    // Each case matches a substring, so it pins only part of the message, usually the option and
    // the value given.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"stray"}, "unknown option 'stray'"},
        {{"--port", "0100000"}, "--port 0100000: expected a number in [0 - 65535]"},  // decimal, not octal
        {{"--port", " 80"}, "--port  80"},
        {{"--router-result", "2147483648"}, "--router-result 2147483648"},
        {{"--garbage", "65537"}, "--garbage 65537"},
        {{"--port"}, "--port: 1 required N"},
        {{"--port", "65536"}, "--port 65536"},
        {{"--bind", "1.2.3"}, "--bind 1.2.3"},
        {{"--bind", "1.2.3.256"}, "--bind 1.2.3.256"},
        {{"--mac", "01-02-03-04-05"}, "--mac"},
        {{"--router-version", "0123456789012345678901"}, "at most 21"},
        {{"--router-version-after", "0123456789012345678901"}, "--router-version-after 0123456789012345678901: at most 21"},
        {{"--firmware-version-after", std::string(63, '1')}, "at most 62"},
        {{"--dashboard-address", "0x100000000"}, "--dashboard-address 0x100000000"},
        {{"--error-reply", "unlock=0x16"}, "must be 0x03, 0x13"},
        {{"--error-reply", "discover=0x13"}, "wireless module's commands"},
        {{"--error-reply", "nothing=0x13"}, "unknown command 'nothing'"},
        {{"--no-answer", "handshake,0"}, "COUNT"},
        {{"--no-answer", "fwt-begin"}, "never answered"},
        {{"--no-echo", "5"}, "1, 6, 7, 8 and 10"},
        {{"--reply-length", "handshake=0"}, "at least one byte"},
        {{"--unlock-code", "0011"}, "16 hex digits"},
        {{"--never-back", "0"}, "--never-back 0: expected a number in [1 - 4294967295]"},
        {{"--no-tcp=1"}, "disallowed flag override"},
        {{"--second-router", "1.2.3.4,02-00-00-00-00-01"}, "IP,MAC,VERSION"},
        {{"--wait-divisor", "0"}, "[1 - 1000000]"},
        {{"--report-limit", "0"}, "[1 - 4294967295]"},
        {{"--drop-connection", "2"}, "--drop-connection requires --drop-after"},
        {{"--drop-connection", "0", "--drop-after", "0"}, "--drop-connection 0"},
        {{"--drop-after", "0", "--drop-connection", "3", "--max-connections", "2"}, "never accepted"},
    };
    for (const Case& c : cases) {
        CSimOptions o;
        std::string error;
        EXPECT_EQ(Parse(c.args, &o, &error), ParseOutcome::Error) << c.args[0];
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(SimOptions, HelpDocumentsEveryOptionAndCommand)
{
    CSimOptions o;
    std::string error;
    // -h returns Help even after valid options.
    EXPECT_EQ(Parse({"--port", "1", "-h"}, &o, &error), ParseOutcome::Help);
    const std::string usage = sim::SimUsageText();
    for (const char* option : {"--bind", "--no-echo", "--error-reply", "--drop-after", "--garbage", "--report",
                               "--duration-ms", "--wait-divisor", "--second-router", "--null-mac-first",
                               "--report-limit"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    for (std::string_view name : sim::SimCommandNames())
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    // The options in groups, in this order; a number option shows its range.
    size_t at = 0;
    for (const char* heading : {"\nNetwork:\n", "\nRouter module:\n", "\nWireless module:\n", "\nFaults:\n",
                                "\nRun:\n", "\nCommand names (CMD):\n"}) {
        const size_t found = usage.find(heading, at);
        EXPECT_NE(found, std::string::npos) << heading;
        // A missing heading leaves at where it was, so later headings are still searched from the
        // last one found.
        at = found == std::string::npos ? at : found;
    }
    // Number options show their range right after the name.
    EXPECT_NE(usage.find("--port N:[0 - 65535]"), std::string::npos);
}

}  // namespace

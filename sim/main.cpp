// gateway-sim: a simulated home gateway (router module and wireless module)
// for trying and testing the upgrade tool without hardware. See --help.
#include "common/timing.h"
#include "sim/gateway_server.h"
#include "sim/router_module.h"
#include "sim/sim_log.h"
#include "sim/sim_options.h"
#include "sim/sim_report.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // Exit codes: 0 after --help, 2 for bad options, 1 when opening, serving or writing the report
    // fails, and otherwise 0.
    sim::CSimOptions options;
    std::string error;
    switch (sim::ParseSimOptions(argc, argv, &options, &error)) {
    case sim::ParseOutcome::Help:
        std::fputs(sim::SimUsageText().c_str(), stdout);
        return 0;
    case sim::ParseOutcome::Error:
        std::fprintf(stderr, "gateway-sim: %s\n", error.c_str());
        return 2;
    case sim::ParseOutcome::Run:
        break;
    }
    // The verbosity number is cast to SimLogLevel as it stands. Both settings are made before the
    // modules and the server exist.
    SetSimLogLevel(static_cast<SimLogLevel>(options.m_nVerbosity));
    SetWaitDivisor(options.m_nWaitDivisor);

    // These are made in this order because each holds a reference to the one before: the router to
    // the report, and the server to the router. All must outlive Run.
    sim::CSimReport report(sim::kDefaultImageCapBytes, options.m_nReportLimit);
    sim::CRouterModule router(options, report);
    sim::CGatewayServer server(options, router);
    // Open binds the sockets and blocks the stop signals before Run. On failure nothing has been
    // served and no report is written.
    if (!server.Open(&error)) {
        SimLog(SimLogLevel::Error, "%s", error.c_str());
        return 1;
    }
    SimLog(SimLogLevel::Info, "router %s %s version \"%s\"; wireless module in %s%s", options.m_router.m_ip.Format().c_str(),
           options.m_router.m_mac.Format().c_str(), options.m_router.m_strVersion.c_str(),
           options.m_bStartInDownloader ? "its downloader" : "normal operation",
           options.m_bStartOffline ? ", offline" : "");
    if (options.m_bKeepVersions)
        SimLog(SimLogLevel::Info, "versions kept after upgrades");
    else
        SimLog(SimLogLevel::Info, "versions after an upgrade: router \"%s\", firmware \"%s\", dashboard \"%s\"",
               options.m_strRouterVersionAfter.c_str(), options.m_strFirmwareVersionAfter.c_str(),
               options.m_strDashboardVersionAfter.c_str());
    for (const sim::CFaultRule& rule : options.m_faults.Rules())
        SimLog(SimLogLevel::Info, "fault: %s", sim::DescribeFault(rule).c_str());

    // The report is written even when Run fails, so a fatal error still leaves what was recorded.
    // The exit code is 1 if either step failed.
    const bool served = server.Run();
    const bool written = report.Write(options.m_strReport);
    SimLog(SimLogLevel::Info, "stopped; %llu protocol violation(s)%s",
           static_cast<unsigned long long>(report.ViolationCount()),
           options.m_strReport == "-" ? "" : ("; report in " + options.m_strReport).c_str());
    return served && written ? 0 : 1;
}

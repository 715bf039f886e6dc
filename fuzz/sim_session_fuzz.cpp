// The simulator's receiving side on arbitrary bytes: a TCP stream cut into
// pieces (frames, download packets, raw image data, diagnostic requests) and
// UDP datagrams. It must stay within its buffers whatever comes, and what it
// sends back must always be whole frames.
#include "common/hdlc.h"
#include "sim/router_module.h"
#include "sim/router_session.h"
#include "sim/sim_log.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    SetSimLogLevel(SimLogLevel::Error);
    // Parsed once: building the option parser costs far more than an input.
    static const sim::CSimOptions options = [] {
        static const char* const kArgs[] = {"gateway-sim", "--restart-ms", "10", "--raw-timeout-ms", "50",
                                            "--unlock-code", "0102030405060708", "--refuse-block", "3,1"};
        sim::CSimOptions parsed;
        std::string error;
        if (sim::ParseSimOptions(static_cast<int>(std::size(kArgs)), kArgs, &parsed, &error) !=
            sim::ParseOutcome::Run)
            std::abort();
        return parsed;
    }();
    sim::CSimReport report(1u << 20);
    sim::CRouterModule router(options, report);
    sim::CRouterSession session(router, 1);

    // The first byte picks the piece size; odd pieces go as UDP datagrams
    // when the second byte says so.
    const size_t step = 1 + data[0] % 64;
    const bool udp = (data[1] & 1) != 0;
    std::vector<sim::COutgoing> out;
    uint64_t now = 0;
    size_t piece = 0;
    for (size_t at = 2; at < size; at += step, ++piece) {
        const size_t n = std::min(step, size - at);
        now += 7;
        if (udp && (piece & 1))
            router.OnDatagram(data + at, n, now, out);
        else
            session.OnReceive(data + at, n, now, out);
        session.OnTick(now);
    }
    session.OnClose(now);

    // Every reply is a frame (or garbage closed by a flag): it ends on a flag.
    for (const sim::COutgoing& o : out)
        if (o.m_bytes.empty() || o.m_bytes.back() != HDLC_FLAG)
            std::abort();
    (void)report.ToJson().dump();
    return 0;
}

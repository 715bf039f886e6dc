#pragma once
// A framed TCP channel to the simulator with its reader running, used as the
// tool uses it for one diagnostic exchange: set the response queue's filter,
// write the request framed, read the matching reply from the queue.

#include "sim_test_support.h"
#include "transport/framed_channel.h"

#include <cstdint>
#include <optional>

namespace simtest {

class CDiagLink {
public:
    // Opens 127.0.0.1:port over TCP and starts the reader; Open() says whether it worked.
    explicit CDiagLink(uint16_t port);
    bool Open() const { return m_bOpen; }

    // One exchange. The filter is the reply prefix the tool expects (the
    // request's own prefix for most commands, 02 for reset and unlock, 02 and
    // the address for a write block). Nothing on a failed write or read.
    std::optional<Bytes> Exchange(const Bytes& request, const Bytes& filter, bool leadingFlag = false,
                                  uint32_t readTimeoutMs = 3000);

    // The filter the tool uses for a request (see above).
    static Bytes FilterFor(const Bytes& request);

    CFramedChannel m_channel;

private:
    bool m_bOpen = false;
};

}  // namespace simtest

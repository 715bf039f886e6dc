/*
 * Runs one diagnostic command at a time over the framed channel, with several tries and a log line
 * for each failure. Run first sets the response queue's filter from the command. Execute then
 * sends the request, reads into m_resp and sorts the reply by its first byte. An answer of the
 * expected length succeeds, a final error stops at once, and anything else pauses and tries again.
 */
#include "diag/diag_caller.h"

#include "common/timing.h"
#include "common/upgrade_log.h"
#include "diag/diag_timeouts.h"
#include "transport/framed_channel.h"

#include <cstring>

// Every request goes out as one framed write.
static_assert(DIAG_REQUEST_MAX <= CFramedChannel::TX_PAYLOAD_MAX);

int CDiagCaller::Execute(const uint8_t* request, uint32_t requestLen, uint32_t expectedLen, int leadingFlag,
                         uint32_t readTimeoutMs)
{
    for (int nTry = 1; nTry <= DIAG_TRIES; ++nTry) {
        if (!m_pChannel->Write(0, request, requestLen, leadingFlag, DIAG_SEND_TIMEOUT_MS)) {
            AppendLogLine(*m_pLog, "Execute#%d> Write Fail", nTry);
        } else {
            // Filled before each read so that a reply shorter than the three bytes logged for a
            // refusal shows the fill byte past its end.
            std::memset(m_resp, DIAG_RESP_FILL, sizeof m_resp);
            if (!m_pChannel->Read(m_resp, DIAG_RESP_SIZE, &m_nRespLen, readTimeoutMs)) {
                AppendLogLine(*m_pLog, "Execute#%d> Read Fail", nTry);
            } else {
                switch (ClassifyDiagReply(m_resp[0])) {
                case DiagReplyClass::FinalError:
                    AppendLogLine(*m_pLog, "Execute#%d> %02X", nTry, unsigned{m_resp[0]});
                    return 0;
                case DiagReplyClass::Refusal:
                    // Bytes beyond a shorter reply still hold the fill byte.
                    AppendLogLine(*m_pLog, "Execute#%d> (%02X %02X %02X)", nTry, unsigned{m_resp[0]},
                                  unsigned{m_resp[1]}, unsigned{m_resp[2]});
                    break;
                case DiagReplyClass::Answer:
                    if (expectedLen == 0 || expectedLen == m_nRespLen)
                        return 1;
                    AppendLogLine(*m_pLog, "CDiagCaller::Execute> Response's Length Error(Expect:%d Actual:%d)",
                                  static_cast<int>(expectedLen), static_cast<int>(m_nRespLen));
                    break;
                }
            }
        }
        // This pause follows every failed try, the last one included, so a failing command pauses
        // once more before returning 0.
        SleepMs(DIAG_RETRY_PAUSE_MS);
    }
    return 0;
}

void CDiagCaller::SetExpectedResponse(const CDiagCommand& command)
{
    // After the filter and before the first frame, in one step: a signal left
    // by an earlier, unrelated frame must not end this command's first wait.
    m_pChannel->m_queue.SetFilter(command.abFilter.data(), command.nFilterLen);
}

int CDiagCaller::Run(const CDiagCommand& command)
{
    SetExpectedResponse(command);
    return Execute(command.abRequest.data(), command.nRequestLen, command.nExpectedLen, command.bLeadingFlag,
                   command.nReadTimeoutMs);
}

#pragma once
// The engine's command object for the wireless module. Each diagnostic command
// travels as one frame on the engine's channel to the router, which relays it;
// the reply comes back through the channel's response queue. Execute runs one
// command with its tries; the operations set the queue's filter, run Execute
// with their own request and read their fields from the reply in m_resp.
//
// The engine sets m_pChannel and m_pLog before the first command; both must
// then stay valid. One command is in flight at a time, on the calling thread.

#include "diag/diag_reply_parser.h"
#include "diag/diag_command.h"

#include <cstdint>
#include <string>

class CFramedChannel;
class CUpgradeLog;

class CDiagCaller {
public:
    // One command: up to DIAG_TRIES tries of sending the request (framed, with
    // a leading flag when leadingFlag is nonzero) and reading the reply within
    // readTimeoutMs. A final error reply (13, 14, 15) ends it at once; a
    // refusal (03, 18), a missing reply or an answer whose length is not
    // expectedLen (0 accepts any) is followed by a pause and another try.
    // 1 on success, with the reply in m_resp and its length in m_nRespLen;
    // 0 on failure. Every failed try is logged.
    int Execute(const uint8_t* request, uint32_t requestLen, uint32_t expectedLen, int leadingFlag,
                uint32_t readTimeoutMs);

    // Both flags are set to 1 on entry and overwritten only by a successful
    // handshake. leadingFlag starts the frame with an extra flag.
    int DIAG_HandShake(int leadingFlag, int* pbInDownloader, int* pbOffline);
    // The version text (UTF-8), or "Failed to read"; pstrVersion may be null.
    int DIAG_QueryBoardVersion(std::string* pstrVersion);
    // The version text (UTF-8), "No version", or "Failed to read"; may be null.
    int DIAG_QueryISOVersion(std::string* pstrVersion);
    int DIAG_SwitchToDownloader();
    int DIAG_ChangeMode(uint8_t mode);
    int DIAG_Reset();
    int DIAG_Unlock(const DiagUnlockCode& unlockCode);
    // bBackup: true backs the NV data up, false restores it.
    int DIAG_NV_BackupRestore(bool bBackup);
    int DIAG_NV_QueryRestoreStatus();

    uint8_t m_resp[DIAG_RESP_SIZE]{};     // the last reply
    uint32_t m_nRespLen = 0;              // its length as the channel's Read reported it
    CFramedChannel* m_pChannel = nullptr; // the engine's channel; not owned
    CUpgradeLog* m_pLog = nullptr;        // the engine's log; not owned

private:
    // Writes the command's filter into the channel's response queue and resets
    // its frame event; once per operation, before its first frame.
    void SetExpectedResponse(const CDiagCommand& command);
    // SetExpectedResponse, then Execute with the command's parameters.
    int Run(const CDiagCommand& command);
};

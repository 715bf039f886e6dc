#pragma once
// A CDiagCaller on a framed channel, with its reader thread, connected over
// loopback to a scripted peer; waits divided by kWaitDivisor.

#include "common/timing.h"
#include "common/upgrade_log.h"
#include "diag/diag_caller.h"
#include "scripted_peer.h"
#include "transport/framed_channel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace diagtest {

// Test names from the rows' `name` texts: "final error 13" -> final_error_13.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        std::string name = row.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};

class DiagPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetWaitDivisor(kWaitDivisor);
        m_log.m_bEnabled = 0;  // tests read the pending text; nothing goes to a file
        ASSERT_TRUE(m_peer.Listening());
        ASSERT_TRUE(m_channel.Open("127.0.0.1", m_peer.Port(), PORT_TCP));
        ASSERT_TRUE(m_channel.StartReader());
        m_caller.m_pChannel = &m_channel;
        m_caller.m_pLog = &m_log;
        m_pauses.Clear();
    }

    void TearDown() override
    {
        m_channel.Close();
        SetWaitDivisor(1);
    }

    // Pauses of 200 ms between tries, on the test's thread.
    int RetryPauses() { return m_pauses.Pauses(DIAG_RETRY_PAUSE_MS); }

    // Waits until the peer has the `count` frames a finished command sent.
    std::vector<CReceivedFrame> Sent(size_t count)
    {
        m_peer.WaitReceived(count, 5000);
        return m_peer.Received();
    }

    std::vector<std::string> Log() const { return LogMessages(m_log); }

    CScriptedPeer m_peer;
    CFramedChannel m_channel;
    CUpgradeLog m_log;
    CDiagCaller m_caller;
    CPauseRecorder m_pauses;
};

}  // namespace diagtest

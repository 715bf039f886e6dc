#pragma once
// Shared by the simulator's tests: frame helpers, the diagnostic requests as
// the tool sends them, the simulator as a child process, and raw loopback
// clients. Every socket here talks to 127.0.0.1 only, except where a test
// inside its own network namespace says otherwise.

#include "common/timing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// The frame of a payload, with or without the leading flag.
Bytes Frame(const Bytes& payload, bool leadingFlag = true);
// The payload of one frame, or nothing when it is invalid.
std::optional<Bytes> Unframe(const Bytes& frame);

// Requests as the tool sends them (payloads before framing).
inline constexpr uint32_t kMarker = 0x4B595855;
Bytes HandshakeRequest(uint32_t marker = kMarker);
Bytes BoardVersionRequest();
Bytes IsoVersionRequest();
Bytes SwitchToDownloaderRequest();
Bytes ChangeModeRequest(uint8_t mode);
Bytes ResetRequest();
Bytes UnlockRequest(const Bytes& code);
Bytes NvBackupRestoreRequest(bool restore);
Bytes NvRestoreStatusRequest();
Bytes WriteRequest(uint32_t address, const Bytes& data);
// A 32-byte router command with the router's address and MAC.
Bytes RouterCommand(uint8_t code, const std::vector<uint8_t>& ip, const std::vector<uint8_t>& mac);

// The simulator as a child process: started with the given options plus a
// port file and a report file in a private temporary folder, bound to
// 127.0.0.1 on a free port unless the options say otherwise.
class CSimProcess {
public:
    explicit CSimProcess(std::vector<std::string> options, bool loopbackDefaults = true);
    ~CSimProcess();
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // Starts it and waits (at most 10 s) until it has written its port file.
    bool Start(std::string* error);
    uint16_t Port() const { return m_nPort; }
    // SIGTERM, then waits (at most 10 s, then SIGKILL) and reads the report.
    // A simulator that does not exit with status 0 fails the test.
    nlohmann::json Stop();
    // Waits for an exit the simulator makes by itself (at most timeoutMs).
    bool WaitExit(uint32_t timeoutMs);
    // SIGKILL, and waits (at most 10 s) until it is gone: its sockets are
    // closed when this returns. It writes no report.
    void Kill();
    // SIGSTOP, and waits (at most 10 s) until it has stopped: the system
    // still completes connections to its ports, but it accepts, reads and
    // answers nothing until Resume (SIGCONT).
    bool Pause();
    void Resume();
    int ExitStatus() const { return m_nStatus; }
    std::string Log() const;
    // Waits (at most timeoutMs) until the simulator's log holds `text`.
    bool WaitForLog(const std::string& text, uint32_t timeoutMs) const;
    const std::string& Folder() const { return m_strFolder; }

private:
    nlohmann::json ReadReport() const;

    std::vector<std::string> m_options;
    std::string m_strFolder;
    pid_t m_pid = -1;
    int m_nStatus = -1;
    uint16_t m_nPort = 0;
};

// A fixture that runs the simulator: the test's waits and the simulator's are
// divided by the same divisor (back to 1 after the test), and a failed test
// prints the simulator's log. Base is ::testing::Test or a TestWithParam.
template <class Base = ::testing::Test>
class SimFixture : public Base {
protected:
    explicit SimFixture(uint32_t divisor = 1) : m_nDivisor(divisor) {}

    void SetUp() override { SetWaitDivisor(m_nDivisor); }
    void TearDown() override
    {
        SetWaitDivisor(1);
        if (m_sim && this->HasFailure())
            std::cerr << "gateway-sim log:\n" << m_sim->Log();
    }

    // Starts the simulator in m_sim with the divisor, then the suite's
    // defaults, then the case's own options, which override both.
    void StartSim(const std::vector<std::string>& options, const std::vector<std::string>& defaults = {})
    {
        std::vector<std::string> all = {"--wait-divisor", std::to_string(m_nDivisor)};
        all.insert(all.end(), defaults.begin(), defaults.end());
        all.insert(all.end(), options.begin(), options.end());
        m_sim = std::make_unique<CSimProcess>(std::move(all));
        std::string error;
        ASSERT_TRUE(m_sim->Start(&error)) << error;
    }

    const uint32_t m_nDivisor;
    std::unique_ptr<CSimProcess> m_sim;
};

// Whether this process runs in the private network namespace that
// scripts/netns-run made: the one named in KYX_NETNS_ID, and not the
// machine's own (KYX_NETNS_OUTER). *where is this process's namespace. A test
// that broadcasts refuses to run unless this holds.
bool InPrivateNamespace(std::string* where);
// Fails the test (fatally) unless InPrivateNamespace holds, saying why: for
// the SetUp of every test that broadcasts, under ASSERT_NO_FATAL_FAILURE.
void RequirePrivateNamespace();

// The path of the gateway-sim program.
std::string SimProgram();

// Runs gateway-sim with the arguments to its end (at most 10 s); returns the
// exit status and puts standard output into *out.
int RunSimToEnd(const std::vector<std::string>& args, std::string* out);

// A UDP socket on 127.0.0.1 (or the given local address) for the router's commands.
class CUdpTestClient {
public:
    explicit CUdpTestClient(const char* localAddress = "127.0.0.1");
    ~CUdpTestClient();
    bool SendDatagram(const Bytes& datagram, uint16_t port, const char* address = "127.0.0.1");
    bool SendPacket(const Bytes& payload, uint16_t port, const char* address = "127.0.0.1");
    std::optional<Bytes> ReceiveDatagram(uint32_t timeoutMs);

private:
    int m_fd = -1;
};

// A TCP connection to the simulator on 127.0.0.1.
class CTcpTestClient {
public:
    explicit CTcpTestClient(uint16_t port);
    ~CTcpTestClient();
    bool Connected() const { return m_fd >= 0; }
    bool Send(const Bytes& bytes);
    bool SendFrame(const Bytes& payload, bool leadingFlag = false) { return Send(Frame(payload, leadingFlag)); }
    // The next valid frame's payload; invalid frames are counted and skipped.
    std::optional<Bytes> ReadFrame(uint32_t timeoutMs);
    // Sends a request frame and reads the reply frame.
    std::optional<Bytes> Exchange(const Bytes& request, uint32_t timeoutMs = 3000, bool leadingFlag = false);
    // Whether the peer closed or reset the connection within timeoutMs.
    bool WaitClosed(uint32_t timeoutMs, bool* reset);
    size_t InvalidFrames() const { return m_nInvalid; }
    size_t ValidFrames() const { return m_nValid; }

private:
    int m_fd = -1;
    Bytes m_pending;
    Bytes m_current;
    size_t m_nInvalid = 0;
    size_t m_nValid = 0;
};

}  // namespace simtest

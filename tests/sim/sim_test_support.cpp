/*
 * Helpers for tests that run the gateway-sim program as a child process and talk to it. Request
 * builders lay out payloads, and Frame/Unframe wrap them in HDLC. CSimProcess gives each run a
 * temporary folder for the port file, report.json and the stderr log; Start waits for the port,
 * and Stop sends SIGTERM, checks for a clean exit and reads the report. The UDP and TCP clients
 * send framed requests, and the TCP client splits the incoming stream at flag bytes, keeping
 * leftover bytes between reads. RunSimToEnd runs the program once and captures its stdout.
 */
#include "sim_test_support.h"

#include "common/byte_order.h"
#include "common/hdlc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Address(const char* ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is stored in network byte order as sockaddr_in requires.
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Clamped at 0 so a passed deadline makes poll return at once; a negative poll timeout would wait
// forever.
int MillisLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string MakeFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; mkdtemp replaces the XXXXXX in place.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/gateway-sim-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// Waits for the child, at most timeoutMs; true when it ended.
bool WaitChild(pid_t pid, int* status, uint32_t timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        // A waitpid error other than EINTR, such as no such child, counts as ended so callers do
        // not spin until the timeout.
        if (r < 0 && errno != EINTR)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string NetworkNamespace()
{
    char link[128] = {};
    // readlink does not add a terminator, so only the n bytes it returned are used; the result is
    // empty on failure.
    const ssize_t n = ::readlink("/proc/self/ns/net", link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool InPrivateNamespace(std::string* where)
{
    const char* inner = std::getenv("KYX_NETNS_ID");
    const char* outer = std::getenv("KYX_NETNS_OUTER");
    *where = NetworkNamespace();
    // All four conditions must hold: both variables set, the link readable, equal to the inner
    // namespace and different from the outer one. The current namespace is returned through where
    // for the failure message.
    return inner != nullptr && outer != nullptr && !where->empty() && *where == inner && *where != outer;
}

void RequirePrivateNamespace()
{
    std::string where;
    if (!InPrivateNamespace(&where))
        FAIL() << "refusing to broadcast: this test must run through scripts/netns-run, inside a private "
                  "network namespace (this process is in "
               << where << ")";
}

Bytes Frame(const Bytes& payload, bool leadingFlag)
{
    // The buffer is sized for the worst case and then shrunk to the length HdlcEncode reports.
    Bytes out(HdlcMaxFrameSize(payload.size()));
    out.resize(static_cast<size_t>(
        HdlcEncode(payload.data(), static_cast<uint32_t>(payload.size()), out.data(), leadingFlag ? 1 : 0)));
    return out;
}

std::optional<Bytes> Unframe(const Bytes& frame)
{
    // The decoded payload is never longer than the frame, so the frame size is enough; a result of
    // 0 is taken as a failed decode.
    Bytes out(frame.size());
    const uint32_t n = HdlcDecode(frame.data(), static_cast<uint32_t>(frame.size()), out.data());
    if (n == 0)
        return std::nullopt;
    out.resize(n);
    return out;
}

Bytes HandshakeRequest(uint32_t marker)
{
    // 133 zero bytes with the first byte set and the marker stored little-endian in bytes 3 to 6.
    Bytes r(133, 0);
    r[0] = 0x26;
    WriteLe32(r.data() + 3, marker);
    return r;
}
Bytes BoardVersionRequest() { return {0x4B, 0xC9, 0x03, 0xFF}; }
Bytes IsoVersionRequest()
{
    Bytes r(36, 0);
    r[0] = 0x4B, r[1] = 0xC9, r[2] = 0x24, r[3] = 0xFF;
    return r;
}
Bytes SwitchToDownloaderRequest() { return {0x3A}; }
Bytes ChangeModeRequest(uint8_t mode) { return {0x29, mode, 0x00}; }
Bytes ResetRequest() { return {0x0A}; }
Bytes UnlockRequest(const Bytes& code)
{
    Bytes r{0x0B};
    r.insert(r.end(), code.begin(), code.end());
    return r;
}
Bytes NvBackupRestoreRequest(bool restore)
{
    const uint8_t m = restore ? 1 : 0;
    return {0x4B, 0xC8, 0x1E, 0xFF, m, m, 0x00, 0x00};
}
Bytes NvRestoreStatusRequest()
{
    Bytes r(36, 0);
    r[0] = 0x4B, r[1] = 0xC9, r[2] = 0x21, r[3] = 0xFF;
    return r;
}
Bytes WriteRequest(uint32_t address, const Bytes& data)
{
    // Seven-byte header: opcode, big-endian address in bytes 1 to 4, big-endian data length in
    // bytes 5 and 6, then the data.
    Bytes r(7);
    r[0] = 0x0F;
    WriteBe32(r.data() + 1, address);
    WriteBe16(r.data() + 5, static_cast<uint16_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
Bytes RouterCommand(uint8_t code, const std::vector<uint8_t>& ip, const std::vector<uint8_t>& mac)
{
    // The ip is copied from offset 1 and the mac from offset 5, so ip must have at most 4 bytes
    // and mac at most 27 to stay inside the 32.
    Bytes r(32, 0);
    r[0] = code;
    std::copy(ip.begin(), ip.end(), r.begin() + 1);
    std::copy(mac.begin(), mac.end(), r.begin() + 5);
    return r;
}

// KYX_GATEWAY_SIM must be defined at build time as the simulator's path.
std::string SimProgram() { return KYX_GATEWAY_SIM; }

// ---- CSimProcess -------------------------------------------------------------

CSimProcess::CSimProcess(std::vector<std::string> options, bool loopbackDefaults) : m_strFolder(MakeFolder())
{
    if (loopbackDefaults)
        m_options = {"--bind", "127.0.0.1", "--port", "0"};
    m_options.insert(m_options.end(), options.begin(), options.end());
}

CSimProcess::~CSimProcess()
{
    // SIGKILL with no graceful stop, then a wait so the child is reaped; the folder is removed
    // afterwards with errors ignored.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        WaitChild(m_pid, &status, 10000);
    }
    if (!m_strFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_strFolder, ignored);
    }
}

bool CSimProcess::Start(std::string* error)
{
    if (m_strFolder.empty()) {
        *error = "cannot make a temporary folder";
        return false;
    }
    std::vector<std::string> args = {SimProgram()};
    args.insert(args.end(), m_options.begin(), m_options.end());
    args.insert(args.end(), {"--port-file", m_strFolder + "/port", "--report", m_strFolder + "/report.json"});
    // argv points into the strings of args, which must stay alive until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = m_strFolder + "/sim.log";
    // The child's stderr goes to sim.log, which Log and WaitForLog read.
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        *error = std::string("posix_spawn: ") + std::strerror(rc);
        return false;
    }

    // With --port 0 the real port is known only through the port file, polled every 5 ms; a port
    // of 0 or an unreadable file means it is not written yet.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream in(m_strFolder + "/port");
        unsigned port = 0;
        if (in >> port && port != 0) {
            m_nPort = static_cast<uint16_t>(port);
            return true;
        }
        int status = 0;
        // If the child has already exited, its status is kept and the log is returned as the
        // error.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_nStatus = status;
            *error = "gateway-sim ended before listening:\n" + Log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *error = "gateway-sim did not write its port file within 10 s:\n" + Log();
    return false;
}

nlohmann::json CSimProcess::Stop()
{
    // SIGTERM first, SIGKILL after 10 s without an exit. A non-zero or signalled exit records a
    // gtest failure, but the report is still read and returned.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        if (!WaitChild(m_pid, &status, 10000)) {
            ::kill(m_pid, SIGKILL);
            WaitChild(m_pid, &status, 10000);
        }
        m_nStatus = status;
        m_pid = -1;
        // A clean shutdown on SIGTERM: exit status 0 (under the sanitizers
        // also no error and no leak in the simulator).
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "gateway-sim did not exit cleanly (status " << status << "):\n" << Log();
    }
    return ReadReport();
}

bool CSimProcess::WaitExit(uint32_t timeoutMs)
{
    // True at once when no child is running; on timeout the pid is kept, so Stop or the destructor
    // can still end it.
    if (m_pid <= 0)
        return true;
    int status = 0;
    if (!WaitChild(m_pid, &status, timeoutMs))
        return false;
    m_nStatus = status;
    m_pid = -1;
    return true;
}

void CSimProcess::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    WaitChild(m_pid, &status, 10000);
    m_nStatus = status;
    m_pid = -1;
}

bool CSimProcess::Pause()
{
    if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        int status = 0;
        // WUNTRACED makes waitpid report the stop, so true is returned only once the child is
        // really stopped; if it exits instead, the result is false.
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG | WUNTRACED);
        if (r == m_pid && WIFSTOPPED(status))
            return true;
        if (r == m_pid || (r < 0 && errno != EINTR) || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CSimProcess::Resume()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

// Returns JSON null when the file is missing; with exceptions off, invalid JSON gives a discarded
// value instead of throwing.
nlohmann::json CSimProcess::ReadReport() const
{
    std::ifstream in(m_strFolder + "/report.json");
    if (!in)
        return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
}

std::string CSimProcess::Log() const
{
    // The whole log is read again on every call.
    std::ifstream in(m_strFolder + "/sim.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool CSimProcess::WaitForLog(const std::string& text, uint32_t timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The check comes before the deadline test, so even a timeout of 0 looks once.
        if (Log().find(text) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int RunSimToEnd(const std::vector<std::string>& args, std::string* out)
{
    // Runs the program to the end with stdout captured through a pipe and stderr sent to
    // /dev/null. Reading and waiting share one 10 s deadline. Returns the exit code, or -1 on a
    // spawn failure, a timeout or a death by signal.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    std::vector<std::string> all = {SimProgram()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The child closes its copy of the read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // A timeout or poll error stops reading; the wait below then gets only what is left of the
        // deadline.
        if (::poll(&p, 1, MillisLeft(deadline)) <= 0)
            break;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        out->append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (!WaitChild(pid, &status, static_cast<uint32_t>(MillisLeft(deadline)))) {
        ::kill(pid, SIGKILL);
        WaitChild(pid, &status, 10000);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- CUdpTestClient ----------------------------------------------------------

CUdpTestClient::CUdpTestClient(const char* localAddress)
{
    // Binding to port 0 picks an ephemeral port. On any failure m_fd is -1, which makes every
    // later call fail.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Address(localAddress, 0);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CUdpTestClient::~CUdpTestClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CUdpTestClient::SendDatagram(const Bytes& datagram, uint16_t port, const char* address)
{
    const sockaddr_in to = Address(address, port);
    // Succeeds only if the whole datagram went out in one sendto.
    return m_fd >= 0 && ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                 sizeof to) == static_cast<ssize_t>(datagram.size());
}

bool CUdpTestClient::SendPacket(const Bytes& payload, uint16_t port, const char* address)
{
    return SendDatagram(Frame(payload, true), port, address);
}

std::optional<Bytes> CUdpTestClient::ReceiveDatagram(uint32_t timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&p, 1, static_cast<int>(timeoutMs)) <= 0)
        return std::nullopt;
    // 65536 bytes hold any UDP datagram.
    Bytes buffer(65536);
    const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (n < 0)
        return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// ---- CTcpTestClient ----------------------------------------------------------

CTcpTestClient::CTcpTestClient(uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Address("127.0.0.1", port);
    // On a failed connect m_fd is -1, so Send and the reads fail.
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CTcpTestClient::~CTcpTestClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CTcpTestClient::Send(const Bytes& bytes)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // The loop handles partial sends; MSG_NOSIGNAL turns a closed peer into an error instead
        // of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

std::optional<Bytes> CTcpTestClient::ReadFrame(uint32_t timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Frames already received come first.
        while (!m_pending.empty()) {
            const uint8_t b = m_pending.front();
            m_pending.erase(m_pending.begin());
            if (b != HDLC_FLAG) {
                m_current.push_back(b);
                continue;
            }
            if (m_current.empty())
                continue;
            std::optional<Bytes> payload = Unframe(m_current);
            m_current.clear();
            if (payload) {
                ++m_nValid;
                return payload;
            }
            ++m_nInvalid;
        }
        pollfd p{m_fd, POLLIN, 0};
        // The socket is read only once the pending bytes are used up, and every read shares the
        // one deadline.
        if (m_fd < 0 || ::poll(&p, 1, MillisLeft(deadline)) <= 0)
            return std::nullopt;
        uint8_t buffer[16384];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // On close or error nullopt is returned, and any partial frame stays in m_current.
        if (n <= 0)
            return std::nullopt;
        m_pending.insert(m_pending.end(), buffer, buffer + n);
    }
}

std::optional<Bytes> CTcpTestClient::Exchange(const Bytes& request, uint32_t timeoutMs, bool leadingFlag)
{
    if (!SendFrame(request, leadingFlag))
        return std::nullopt;
    // Returns the next frame in the stream, which may be one already buffered from earlier
    // traffic.
    return ReadFrame(timeoutMs);
}

bool CTcpTestClient::WaitClosed(uint32_t timeoutMs, bool* reset)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    *reset = false;
    // Data still arriving is read and discarded until end of file or an error. Any receive error
    // counts as closed, and reset is set only for ECONNRESET; a timeout returns false.
    while (m_fd >= 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, MillisLeft(deadline)) <= 0)
            return false;
        uint8_t buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0) {
            *reset = errno == ECONNRESET;
            return true;
        }
    }
    return false;
}

}  // namespace simtest

/*
 * The constructor makes a nonblocking pipe, gives its writing end to the handler through a global,
 * and installs OnSignal for each end signal, keeping the former actions. On the window's thread,
 * OnReadable drains the pipe, keeps the first signal and emits Received for each one. The
 * destructor restores the former actions before it closes the pipe. The file also holds a
 * do-nothing SIGPIPE handler and a way to end the process by a signal's default action.
 */
#include "app/end_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Ties the header's plain numbers to the platform's constants, so that END_SIGNALS and
// EndSignalName agree.
static_assert(END_SIGNALS[0] == SIGTERM && END_SIGNALS[1] == SIGHUP && END_SIGNALS[2] == SIGINT);

namespace {

// The pipe's writing end for the handler; -1 while no object watches.
volatile sig_atomic_t g_nWriteFd = -1;
// The actions that were in place before, at the same index as END_SIGNALS; the destructor restores
// them.
struct sigaction g_previous[END_SIGNALS.size()];

void OnSignal(int signalNumber)
{
    // The write may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Read once, so the check and the write use the same descriptor.
    const int fd = g_nWriteFd;
    // A full pipe (a burst of signals nobody has read yet) loses only repeats.
    if (fd >= 0)
        (void)!write(fd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

CEndSignals::CEndSignals(QObject* parent) : QObject(parent)
{
    int fds[2];
    // Nonblocking, so the handler never waits on a full pipe; close-on-exec, so started programs
    // do not inherit either end.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the signals keep their default action: the program
        // still ends, only without writing its log.
        std::fprintf(stderr, "pipe: %s\n", std::strerror(errno));
        return;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // Set before any handler is installed, so a signal that comes right after installation already
    // finds the pipe.
    g_nWriteFd = m_writeFd;
    m_pNotifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CEndSignals::OnReadable);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // While the handler runs, all three signals are blocked, so one handler never interrupts
    // another.
    for (const int signalNumber : END_SIGNALS)
        sigaddset(&action.sa_mask, signalNumber);
    for (size_t i = 0; i < END_SIGNALS.size(); ++i)
        sigaction(END_SIGNALS[i], &action, &g_previous[i]);
}

CEndSignals::~CEndSignals()
{
    // The pipe failed, so no handler was installed and nothing needs restoring.
    if (m_writeFd < 0)
        return;
    // The actions are restored before the descriptor is cleared and closed, so no handler of ours
    // can write to a closed or reused descriptor.
    for (size_t i = 0; i < END_SIGNALS.size(); ++i)
        sigaction(END_SIGNALS[i], &g_previous[i], nullptr);
    g_nWriteFd = -1;
    delete m_pNotifier;
    close(m_readFd);
    close(m_writeFd);
}

void CEndSignals::OnReadable()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = read(m_readFd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            // Only the first signal is kept: SIGINT and then SIGTERM leave Caught() at 2.
            if (m_nCaught == 0)
                m_nCaught = bytes[i];
            emit Received(bytes[i]);
        }
    }
}

const char* EndSignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "another signal";
    }
}

void KeepBrokenPipesFromEndingTheProgram()
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void EndProcessBySignal(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    // The signal may be blocked in this thread; unblocking it lets raise deliver it at once.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signalNumber);
    // Only a signal whose default action is not to end gets here.
    std::_Exit(128 + signalNumber);
}

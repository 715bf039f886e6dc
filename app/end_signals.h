#pragma once
// The signals that end the program as a close does: SIGTERM (kill, a
// shutdown), SIGHUP (the terminal or the session went away) and SIGINT
// (Ctrl+C). The handler only writes the signal's number to a pipe; the
// window's thread reads it through a QSocketNotifier and acts there, so no Qt
// code and nothing that is not async-signal-safe runs in the handler.

#include <QObject>

#include <array>

class QSocketNotifier;

inline constexpr std::array<int, 3> END_SIGNALS = {15 /* SIGTERM */, 1 /* SIGHUP */, 2 /* SIGINT */};

class CEndSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on (window's thread; one object at a time).
    explicit CEndSignals(QObject* parent = nullptr);
    // Gives the signals their former actions back.
    ~CEndSignals() override;

    // The first signal caught, 0 while none was.
    int Caught() const { return m_nCaught; }

signals:
    // On the window's thread, once per signal caught.
    void Received(int signalNumber);

private:
    void OnReadable();

    int m_readFd = -1;
    int m_writeFd = -1;
    int m_nCaught = 0;
    QSocketNotifier* m_pNotifier = nullptr;
};

// "SIGTERM", "SIGHUP", "SIGINT", or "signal <n>".
const char* EndSignalName(int signalNumber);

// A write to a peer that is gone (the X server, a socket) raises SIGPIPE, whose
// default action ends the process at once, before its log is written. With a
// handler that does nothing the write fails with EPIPE instead, and the
// program ends its own way (Qt's exit on a lost display writes the log). A
// handler, unlike SIG_IGN, is not passed on to the programs it starts.
void KeepBrokenPipesFromEndingTheProgram();

// Ends the process as `signalNumber` would have without a handler, so that
// whoever started it sees it ended by that signal.
[[noreturn]] void EndProcessBySignal(int signalNumber);

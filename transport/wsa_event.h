#pragma once
// An event that poll() can wait on beside a socket: an eventfd that is
// "signalled" while its counter is nonzero. Manual reset: it stays signalled
// until Reset. Set never blocks, so any thread may call it at any time.

class CWsaEvent {
public:
    CWsaEvent();  // not signalled; m_hEvent is -1 when no eventfd could be made
    ~CWsaEvent();
    CWsaEvent(const CWsaEvent&) = delete;
    CWsaEvent& operator=(const CWsaEvent&) = delete;

    bool IsValid() const { return m_hEvent >= 0; }
    bool Set();
    bool Reset();

    const int m_hEvent;
};

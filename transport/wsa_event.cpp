#include "transport/wsa_event.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CWsaEvent::CWsaEvent() : m_hEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWsaEvent::~CWsaEvent()
{
    if (m_hEvent >= 0)
        ::close(m_hEvent);
}

bool CWsaEvent::Set()
{
    if (m_hEvent < 0)
        return false;
    const uint64_t one = 1;
    for (;;) {
        if (::write(m_hEvent, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
            return true;
        // EAGAIN: the counter is at its limit, so the event is signalled anyway.
        if (errno == EAGAIN)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool CWsaEvent::Reset()
{
    if (m_hEvent < 0)
        return false;
    uint64_t count = 0;
    for (;;) {
        // Reading an eventfd returns its counter and sets it to 0.
        if (::read(m_hEvent, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            return true;
        if (errno == EAGAIN)
            return true;  // not signalled
        if (errno != EINTR)
            return false;
    }
}

#include "app/window_gone.h"

#include <QCoreApplication>
#include <QWidget>

#include <xcb/xcb.h>

CWindowGoneFilter::CWindowGoneFilter(QWidget& window, std::function<void()> onGone)
    : m_window(window), m_onGone(std::move(onGone))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

CWindowGoneFilter::~CWindowGoneFilter()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool CWindowGoneFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_bGone || eventType != "xcb_generic_event_t")
        return false;
    // The server's own note only: one that another client sent (the high
    // bit set) proves nothing.
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (event->response_type != XCB_DESTROY_NOTIFY)
        return false;
    // The window Qt holds now: one that Qt itself replaced has another id,
    // and one that Qt destroyed is no longer held.
    const WId held = m_window.internalWinId();
    if (held == 0 || reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window != held)
        return false;
    m_bGone = true;
    m_onGone();
    // Qt goes on handling it as before.
    return false;
}

#pragma once
// Hears that a top-level window was destroyed from outside the program
// (`xdotool windowclose`, any client's XDestroyWindow). Qt's xcb platform
// passes the X server's DestroyNotify on without acting on it: the widget
// lives on with no window, and nothing could close it any more.

#include <QAbstractNativeEventFilter>

#include <functional>

class QWidget;

class CWindowGoneFilter : public QAbstractNativeEventFilter {
public:
    // Watches `window`'s native window (window's thread; needs the
    // application object). `onGone` runs once, inside the platform's event
    // handling: it should only queue what it does.
    CWindowGoneFilter(QWidget& window, std::function<void()> onGone);
    ~CWindowGoneFilter() override;
    CWindowGoneFilter(const CWindowGoneFilter&) = delete;
    CWindowGoneFilter& operator=(const CWindowGoneFilter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& m_window;
    std::function<void()> m_onGone;
    bool m_bGone = false;
};

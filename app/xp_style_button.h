#pragma once
// The dialog's push buttons: an icon beside the text, and a text colour of
// their own while the pointer is over the button or while it is pressed. The
// rest is the platform's own button.

#include "common/window_hooks.h"

#include <QIcon>
#include <QPushButton>

class CXPStyleButtonST : public QPushButton {
    Q_OBJECT
public:
    // Colour slots; only the text colour for hover and press is used.
    enum ColorSlot : int { BTNST_COLOR_FG_IN = 1 };

    explicit CXPStyleButtonST(QWidget* parent = nullptr);

    // The icon at its natural 32-pixel size (larger pictures for high-DPI
    // screens come with the icon). A null icon leaves the text alone.
    void SetIcon(const QIcon& icon);
    // Sets colour `slot`; `repaint` redraws the button at once.
    void SetColor(int slot, COLORREF color, bool repaint = true);
    // The text colour while hovered or pressed.
    COLORREF HoverTextColor() const { return m_clrHoverText; }

private:
    COLORREF m_clrHoverText = RGB(0, 0, 0);
};

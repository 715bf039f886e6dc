/*
 * Sets a 32-pixel icon size and turns the one colour slot handled into a hover-and-press
 * text-colour style sheet; other slots change nothing.
 */
#include "app/xp_style_button.h"

CXPStyleButtonST::CXPStyleButtonST(QWidget* parent) : QPushButton(parent)
{
    setIconSize(QSize(32, 32));
}

void CXPStyleButtonST::SetIcon(const QIcon& icon)
{
    setIcon(icon);
}

void CXPStyleButtonST::SetColor(int slot, COLORREF color, bool repaint)
{
    if (slot != BTNST_COLOR_FG_IN)
        return;
    // The colour is kept as given for HoverTextColor; its bytes run red, green, blue from the low
    // end, so 0x00FF8000 styles as rgb(0, 128, 255).
    m_clrHoverText = color;
    // Only the text colour is styled, so the platform still draws the button.
    const QString rgb = QStringLiteral("rgb(%1, %2, %3)")
                            .arg(color & 0xFF)
                            .arg((color >> 8) & 0xFF)
                            .arg((color >> 16) & 0xFF);
    setStyleSheet(QStringLiteral("QPushButton:hover:enabled, QPushButton:pressed { color: %1; }").arg(rgb));
    if (repaint)
        update();
}

#pragma once
// The main window's geometry: its minimum size and the pixel layout of the two
// buttons and the list for a client size.

#include <QRect>

#include <array>

// The window frame's metrics, read once, and the minimum window size made
// from them. The minimum is a window size (frame and caption included); the
// layout also uses it as the least client size it lays out for.
struct MinTrackSize {
    int cxFrame;    // width of a sizing border
    int cyFrame;    // height of a sizing border
    int cyCaption;  // height of the caption
    int cx;         // 2 * cxFrame + 430
    int cy;         // cyCaption + 2 * cyFrame + 62
};

// The frame metrics of the application's style, read at the first call (the
// application object must exist) and kept for the life of the process.
const MinTrackSize& GetMinTrackSize();
// The same for given metrics.
MinTrackSize MakeMinTrackSize(int cxFrame, int cyFrame, int cyCaption);

struct DialogLayout {
    QRect check;
    QRect upgrade;
    QRect list;
};

// For a client size already raised to the minimum: the two 200-pixel buttons
// with equal gaps before, between and after them (the remainder of the
// division to the right), and the list below them.
DialogLayout ComputeDialogLayout(int cxClient, int cyClient);

// The list's columns: {string id of the title, width in characters}.
struct ListColumnSpec {
    unsigned titleId;
    int chars;
};
inline constexpr std::array<ListColumnSpec, 5> g_ListColumns = {{
    {141, 16},  // "Type"
    {143, 15},  // "Current Version"
    {144, 15},  // "Upgrade Version"
    {146, 4},   // "%"
    {145, 20},  // "Status"
}};

#pragma once
// The saved placement of the main window: the "Window Position" record, a
// fixed-size binary value under the settings group "Settings".
//
// Layout (44 bytes, every field a little-endian 32-bit integer):
//   0 length (44)   4 flags (0)   8 show command (1 normal, 3 maximised)
//  12 minimised position x, y (-1, -1, unused)
//  20 maximised position x, y (-1, -1, unused)
//  28 normal geometry of the window's client area: left, top, right, bottom
// A record of any other size is no placement.

#include <QByteArray>
#include <QMargins>
#include <QRect>

#include <cstddef>
#include <optional>
#include <vector>

inline constexpr size_t WINDOW_PLACEMENT_SIZE = 44;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr const char* PLACEMENT_SETTINGS_KEY = "Settings/Window Position";

struct WindowPlacement {
    int showCmd = SW_SHOWNORMAL;
    QRect normal;  // client area when shown normally
};

QByteArray EncodeWindowPlacement(const WindowPlacement& placement);
// Nothing for a record of another size. The show command and the rectangle
// come back as stored.
std::optional<WindowPlacement> DecodeWindowPlacement(const QByteArray& record);

// The index of the screen area a placement belongs to: the one it overlaps
// most, else the nearest one; -1 when there is none.
int NearestScreenArea(const QRect& normal, const std::vector<QRect>& areas);

// A restored client rectangle limited to a screen's available area, as the
// window system limits a restored placement: with its frame around it the
// window is made no larger than the area, then moved the least that puts it
// wholly inside.
QRect FitPlacementToArea(const QRect& normal, const QRect& available, const QMargins& frame);

/*
 * Turns the main window's placement into the 44-byte record and back, and fits a restored client
 * rectangle onto a screen. On save the window encodes its state and normal geometry; on restore it
 * decodes the record, picks a screen with NearestScreenArea, then passes that screen's area to
 * FitPlacementToArea. Put32 and Get32 work at fixed offsets and rely on the buffer being 44 bytes,
 * which EncodeWindowPlacement allocates and DecodeWindowPlacement checks first.
 */
#include "app/window_placement.h"

#include "common/byte_order.h"

#include <algorithm>
#include <cstdint>

namespace {

// The buffer needs four bytes from offset; the highest offset used, 40, ends exactly at 44.
void Put32(QByteArray& out, size_t offset, int32_t value)
{
    WriteLe32(reinterpret_cast<uint8_t*>(out.data()) + offset, static_cast<uint32_t>(value));
}

int32_t Get32(const QByteArray& in, size_t offset)
{
    return static_cast<int32_t>(ReadLe32(reinterpret_cast<const uint8_t*>(in.constData()) + offset));
}

}  // namespace

QByteArray EncodeWindowPlacement(const WindowPlacement& placement)
{
    QByteArray out(static_cast<qsizetype>(WINDOW_PLACEMENT_SIZE), '\0');
    Put32(out, 0, static_cast<int32_t>(WINDOW_PLACEMENT_SIZE));
    Put32(out, 4, 0);
    Put32(out, 8, placement.showCmd);
    // The minimised and maximised positions are written as -1 and never read back.
    Put32(out, 12, -1);
    Put32(out, 16, -1);
    Put32(out, 20, -1);
    Put32(out, 24, -1);
    Put32(out, 28, placement.normal.left());
    Put32(out, 32, placement.normal.top());
    // The stored right edge is exclusive, unlike QRect::right(): left 10 and width 100 store 110,
    // and decoding gives back 110 - 10 = 100.
    Put32(out, 36, placement.normal.left() + placement.normal.width());
    Put32(out, 40, placement.normal.top() + placement.normal.height());
    return out;
}

std::optional<WindowPlacement> DecodeWindowPlacement(const QByteArray& record)
{
    if (static_cast<size_t>(record.size()) != WINDOW_PLACEMENT_SIZE)
        return std::nullopt;
    WindowPlacement placement;
    // Any stored value comes back; the caller treats everything except SW_SHOWMAXIMIZED as normal.
    placement.showCmd = Get32(record, 8);
    // 64-bit arithmetic: the stored corners may be anything.
    const int64_t left = Get32(record, 28);
    const int64_t top = Get32(record, 32);
    const int64_t right = Get32(record, 36);
    const int64_t bottom = Get32(record, 40);
    const int64_t width = right - left;
    const int64_t height = bottom - top;
    // An empty, inverted or oversized rectangle leaves normal null, and the caller then keeps the
    // current geometry. For example, left INT32_MIN with right INT32_MAX gives a width near
    // 4.29e9, which is rejected.
    if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX)
        placement.normal = QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                                 static_cast<int>(height));
    return placement;
}

namespace {

// The gap between two ranges on one axis; 0 when they touch or overlap.
int64_t Gap(int64_t aLow, int64_t aHigh, int64_t bLow, int64_t bHigh)
{
    if (aHigh < bLow)
        return bLow - aHigh;
    if (bHigh < aLow)
        return aLow - bHigh;
    return 0;
}

}  // namespace

int NearestScreenArea(const QRect& normal, const std::vector<QRect>& areas)
{
    int best = -1;
    int64_t bestOverlap = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < areas.size(); ++i) {
        const QRect& area = areas[i];
        const QRect overlap = area.intersected(normal);
        const int64_t overlapArea = overlap.isEmpty() ? 0 : int64_t{overlap.width()} * overlap.height();
        const int64_t dx = Gap(normal.left(), normal.right(), area.left(), area.right());
        const int64_t dy = Gap(normal.top(), normal.bottom(), area.top(), area.bottom());
        const int64_t distance = dx * dx + dy * dy;
        // Overlap always wins, and distance decides only while no area has overlapped; ties keep
        // the earlier index. With no areas the result stays -1.
        if (overlapArea > bestOverlap || (bestOverlap == 0 && overlapArea == 0 && distance < bestDistance)) {
            best = static_cast<int>(i);
            bestOverlap = overlapArea;
            bestDistance = distance;
        }
    }
    return best;
}

QRect FitPlacementToArea(const QRect& normal, const QRect& available, const QMargins& frame)
{
    // 64-bit arithmetic: the stored rectangle may be anything an int holds.
    const int64_t frameX = int64_t{frame.left()} + frame.right();
    const int64_t frameY = int64_t{frame.top()} + frame.bottom();
    // A floor of 1 keeps the result a valid rectangle even when the frame is larger than the area.
    const int64_t width = std::max<int64_t>(1, std::min<int64_t>(normal.width(), available.width() - frameX));
    const int64_t height = std::max<int64_t>(1, std::min<int64_t>(normal.height(), available.height() - frameY));
    // The frame's left and top edge, moved inside the area; the right and
    // bottom edge first, so a window as large as the area ends at its left
    // and top.
    const int64_t outerWidth = width + frameX;
    const int64_t outerHeight = height + frameY;
    int64_t left = int64_t{normal.left()} - frame.left();
    int64_t top = int64_t{normal.top()} - frame.top();
    // With area x 0 to 1920, an outer width of 800 and a left edge of 1500, min gives 1120 and max
    // keeps it at 1120.
    left = std::max<int64_t>(std::min<int64_t>(left, int64_t{available.left()} + available.width() - outerWidth),
                             available.left());
    top = std::max<int64_t>(std::min<int64_t>(top, int64_t{available.top()} + available.height() - outerHeight),
                            available.top());
    // Adding the frame back turns the outer position into the client rectangle.
    return QRect(static_cast<int>(left + frame.left()), static_cast<int>(top + frame.top()), static_cast<int>(width),
                 static_cast<int>(height));
}

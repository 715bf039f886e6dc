#include "app/window_placement.h"

#include "common/byte_order.h"

#include <cstdint>

namespace {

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
    Put32(out, 12, -1);
    Put32(out, 16, -1);
    Put32(out, 20, -1);
    Put32(out, 24, -1);
    Put32(out, 28, placement.normal.left());
    Put32(out, 32, placement.normal.top());
    Put32(out, 36, placement.normal.left() + placement.normal.width());
    Put32(out, 40, placement.normal.top() + placement.normal.height());
    return out;
}

std::optional<WindowPlacement> DecodeWindowPlacement(const QByteArray& record)
{
    if (static_cast<size_t>(record.size()) != WINDOW_PLACEMENT_SIZE)
        return std::nullopt;
    WindowPlacement placement;
    placement.showCmd = Get32(record, 8);
    // 64-bit arithmetic: the stored corners may be anything.
    const int64_t left = Get32(record, 28);
    const int64_t top = Get32(record, 32);
    const int64_t right = Get32(record, 36);
    const int64_t bottom = Get32(record, 40);
    const int64_t width = right - left;
    const int64_t height = bottom - top;
    if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX)
        placement.normal = QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                                 static_cast<int>(height));
    return placement;
}

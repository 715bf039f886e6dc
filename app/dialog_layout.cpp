#include "app/dialog_layout.h"

#include <QApplication>
#include <QStyle>

MinTrackSize MakeMinTrackSize(int cxFrame, int cyFrame, int cyCaption)
{
    return {cxFrame, cyFrame, cyCaption, 2 * cxFrame + 430, cyCaption + 2 * cyFrame + 62};
}

const MinTrackSize& GetMinTrackSize()
{
    // The style's frame of a window inside a window is the nearest the
    // toolkit comes to the window manager's frame before any window exists.
    static const MinTrackSize size = [] {
        const QStyle* style = QApplication::style();
        const int frame = style ? style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth) : 4;
        const int caption = style ? style->pixelMetric(QStyle::PM_TitleBarHeight) : 22;
        return MakeMinTrackSize(frame, frame, caption);
    }();
    return size;
}

DialogLayout ComputeDialogLayout(int cxClient, int cyClient)
{
    const int gap = (cxClient - 400) / 3;
    DialogLayout layout;
    layout.check = QRect(gap, 6, 200, 50);
    layout.upgrade = QRect(2 * gap + 200, 6, 200, 50);
    layout.list = QRect(10, 62, cxClient - 20, cyClient - 68);
    return layout;
}

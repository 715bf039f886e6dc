#include "app/my_header_ctrl.h"

#include <QMouseEvent>

CMyHeaderCtrl::CMyHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Fixed sections have no resize handle: no drag, no size-to-content on a
    // double click, no resize cursor.
    setSectionResizeMode(QHeaderView::Fixed);
    setStretchLastSection(false);
    setSectionsClickable(false);  // the columns do not sort
    setSectionsMovable(false);
    setHighlightSections(false);
    setMinimumSectionSize(0);
}

CMyHeaderCtrl::~CMyHeaderCtrl() = default;

int CMyHeaderCtrl::TitleWidth(int column) const { return sectionSizeFromContents(column).width(); }

void CMyHeaderCtrl::mousePressEvent(QMouseEvent* event)
{
    // A press never starts a drag of a divider or of a section.
    event->accept();
}

void CMyHeaderCtrl::mouseMoveEvent(QMouseEvent* event)
{
    // The base would show the resize cursor over a divider it could drag.
    event->accept();
}

void CMyHeaderCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Nothing: a double click on a divider does not size its column.
    event->accept();
}

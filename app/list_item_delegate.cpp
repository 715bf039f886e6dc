#include "app/list_item_delegate.h"

#include "app/my_list_ctrl.h"

#include <QPainter>

CListItemDelegate::CListItemDelegate(CMyListCtrl* list) : QStyledItemDelegate(list), m_pList(list) {}

void CListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The whole row is selected, so no single cell shows a focus frame.
    opt.state &= ~QStyle::State_HasFocus;
    opt.displayAlignment = m_pList->ColumnAlignment(index.column()) | Qt::AlignVCenter;

    const int row = index.row();
    const QColor stripe = CMyListCtrl::ToQColor(CMyListCtrl::m_clrRow[static_cast<size_t>(row & 1)]);
    opt.backgroundBrush = stripe;
    // Normal text in the list's text colour; a selected row takes the
    // selection's colours, like the rest of the platform's lists.
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    if (!selected && index.column() == m_pList->columnCount() - 1)
        opt.palette.setColor(QPalette::Text, CMyListCtrl::ToQColor(m_pList->GetItemData(row)));

    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    else
        QStyledItemDelegate::paint(painter, opt, index);
}

QSize CListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index) + QSize(6, 0);
}

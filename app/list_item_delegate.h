#pragma once
// Paints the status list's cells: the row's stripe colour behind every cell,
// the column's alignment, and the last column's text in the colour kept with
// the row. The last column is found by counting the columns at each paint.

#include <QStyledItemDelegate>

class CMyListCtrl;

class CListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CListItemDelegate(CMyListCtrl* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A little more room beside the text than the toolkit's own, as report
    // lists give their cells.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CMyListCtrl* m_pList;
};

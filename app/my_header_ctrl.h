#pragma once
// The status list's header: the columns keep the widths the window gives
// them. Neither a drag nor a double click on a divider resizes a column, and
// the pointer over a divider keeps its shape.

#include <QHeaderView>

class CMyHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CMyHeaderCtrl(QWidget* parent = nullptr);
    ~CMyHeaderCtrl() override;

    // The width the header needs for the title of `column`, with its margins.
    int TitleWidth(int column) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

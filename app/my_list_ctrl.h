#pragma once
// The main window's status list: five rows striped in two pale colours, grid
// lines, full-row selection, the dialog's face colour where there are no rows,
// columns the user cannot resize, and each row's Status text (the last
// column) in the colour kept with the row.
//
// A widget of the window's thread only; the engine and the Check reach it
// through CGuiThreadStatusList (app/gui_thread_adapters.h).

#include "common/window_hooks.h"

#include <QColor>
#include <QFont>
#include <QTableWidget>

#include <array>
#include <vector>

class CMyHeaderCtrl;

class CMyListCtrl : public QTableWidget {
    Q_OBJECT
public:
    explicit CMyListCtrl(QWidget* parent = nullptr);
    ~CMyListCtrl() override;

    // Row backgrounds: even rows (0, 2, 4), then odd rows.
    static constexpr std::array<COLORREF, 2> m_clrRow = {RGB(240, 247, 249), RGB(229, 232, 239)};
    // The grey of "Not found": a mid grey that keeps a contrast of at least
    // 4.5:1 (the common reading threshold) on both stripes; the toolkit's
    // disabled-text grey is far too pale on them.
    static constexpr COLORREF m_clrGrayText = RGB(102, 102, 102);

    // The list's own font, kept when the window sets its font: the desktop's
    // proportional font at 8 points, the usual size of a dialog's font. In
    // the window's fixed-width 12-point font the longest Status texts (a
    // result of some 60 characters with its elapsed time, beside the
    // Check's "Can't read in force-load mode") cannot be read whole at the
    // window's first size; in this one they can, with every column at the
    // width the layout gives it.
    static constexpr int LIST_FONT_POINTS = 8;
    static QFont ListFont();

    // ---- Window's thread only ------------------------------------------------
    // Appends a column with its title; `alignment` applies to its cells and
    // its title.
    void InsertColumn(const QString& title, Qt::Alignment alignment);
    Qt::Alignment ColumnAlignment(int column) const;
    // The width a column needs for the texts of its rows (no rows: 0).
    int ContentWidth(int column) const;
    // The width a column needs for its rows and its title; the last column
    // also takes the rest of the list's width.
    int ContentAndTitleWidth(int column) const;
    CMyHeaderCtrl* Header() const { return m_header; }

    // The colour kept with a row (the Status text's colour); 0 for no row.
    COLORREF GetItemData(int row) const;
    QString GetItemText(int row, int column) const;

    static QColor ToQColor(COLORREF color);
    static COLORREF FromQColor(const QColor& color);

    // ---- The operations of IStatusList, with its meanings ---------------------
    bool SetItemData(int row, COLORREF color);
    bool SetItemText(int row, int column, const std::string& text);
    int GetColumnWidth(int column) const;
    int GetStringWidth(const std::string& text) const;
    bool SetColumnWidth(int column, int width);
    bool DeleteAllItems();
    int InsertItem(int row, const std::string& text);
    COLORREF GetGrayTextColor() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void SetupListStyle();
    void UpdateRowHeight();
    // The item of a cell, made when missing.
    QTableWidgetItem* Cell(int row, int column);

    CMyHeaderCtrl* m_header = nullptr;  // owned by the view
    std::vector<Qt::Alignment> m_columnAlignment;
};

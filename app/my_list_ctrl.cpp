/*
 * Runs the status list as a QTableWidget with a header that cannot be resized; the constructor
 * sets the delegate, selection, font, palette and row height, and a font change resets the row
 * height. Each row's colour is a COLORREF stored in the first column's item under a user role.
 * Cell makes items on demand, so the setters also work on cells never filled. The IStatusList
 * operations check their row and column first and answer false, -1 or 0 when out of range. Column
 * alignments live in a vector that InsertColumn fills in step with the columns.
 */
#include "app/my_list_ctrl.h"

#include "app/list_item_delegate.h"
#include "app/my_header_ctrl.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>

#include <algorithm>

namespace {
// Where a row keeps its colour: the first column's item.
constexpr int kColorRole = Qt::UserRole;
}  // namespace

CMyListCtrl::CMyListCtrl(QWidget* parent) : QTableWidget(parent)
{
    // Parented to the list, so the view deletes it; m_header is kept for TitleWidth.
    m_header = new CMyHeaderCtrl(this);
    setHorizontalHeader(m_header);
    SetupListStyle();
}

CMyListCtrl::~CMyListCtrl() = default;

QFont CMyListCtrl::ListFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(LIST_FONT_POINTS);
    return font;
}

void CMyListCtrl::SetupListStyle()
{
    setItemDelegate(new CListItemDelegate(this));
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setAlternatingRowColors(false);  // the delegate stripes the rows
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setFont(ListFont());
    // Where there are no rows the list shows the dialog's face colour.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    setPalette(pal);
    UpdateRowHeight();
}

void CMyListCtrl::UpdateRowHeight()
{
    // A report row: the font's height with a little air above and below.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
}

void CMyListCtrl::changeEvent(QEvent* event)
{
    // The base applies the new font first, so UpdateRowHeight measures the font now in use.
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        UpdateRowHeight();
}

QColor CMyListCtrl::ToQColor(COLORREF color)
{
    // A COLORREF keeps red in the low byte, then green, then blue: 0x00FF8000 gives red 0x00,
    // green 0x80, blue 0xFF.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

COLORREF CMyListCtrl::FromQColor(const QColor& color)
{
    // Alpha is dropped.
    return RGB(static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
               static_cast<uint8_t>(color.blue()));
}

void CMyListCtrl::InsertColumn(const QString& title, Qt::Alignment alignment)
{
    // The new column's index is the old count, so columns only ever append.
    const int column = columnCount();
    insertColumn(column);
    auto* item = new QTableWidgetItem(title);
    // Titles also centre vertically, whatever horizontal alignment is asked for.
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, item);
    // The vector matches the columns by index only while columns are added through this method.
    m_columnAlignment.push_back(alignment);
}

Qt::Alignment CMyListCtrl::ColumnAlignment(int column) const
{
    // An unknown column reads as left-aligned.
    if (column < 0 || static_cast<size_t>(column) >= m_columnAlignment.size())
        return Qt::AlignLeft;
    return m_columnAlignment[static_cast<size_t>(column)];
}

int CMyListCtrl::ContentWidth(int column) const
{
    if (column < 0 || column >= columnCount() || rowCount() == 0)
        return 0;
    // sizeHintForColumn may be negative, and this clamps it to 0.
    return std::max(0, sizeHintForColumn(column));
}

int CMyListCtrl::ContentAndTitleWidth(int column) const
{
    if (column < 0 || column >= columnCount())
        return 0;
    // Content 40 and title 60 give 60.
    int width = std::max(ContentWidth(column), m_header->TitleWidth(column));
    if (column == columnCount() - 1) {
        // The last column reaches the list's right edge.
        int others = 0;
        for (int i = 0; i < column; ++i)
            others += columnWidth(i);
        // With a viewport of 500 and earlier columns of 120 and 80, the last column gets at least
        // 300.
        width = std::max(width, viewport()->width() - others);
    }
    return width;
}

COLORREF CMyListCtrl::GetItemData(int row) const
{
    const QTableWidgetItem* first = item(row, 0);
    // A row without a first item reads as colour 0.
    return first ? first->data(kColorRole).toUInt() : 0;
}

QString CMyListCtrl::GetItemText(int row, int column) const
{
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

QTableWidgetItem* CMyListCtrl::Cell(int row, int column)
{
    QTableWidgetItem* cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem();
        // The table takes ownership of the new item.
        setItem(row, column, cell);
    }
    return cell;
}

// ---- The operations of IStatusList ------------------------------------------------

bool CMyListCtrl::SetItemData(int row, COLORREF color)
{
    if (row < 0 || row >= rowCount())
        return false;
    // Stored as uint32_t so that GetItemData's toUInt reads it back unchanged.
    Cell(row, 0)->setData(kColorRole, static_cast<uint32_t>(color));
    // The colour shows in the last column, which the change above does not
    // repaint by itself.
    if (columnCount() > 0)
        viewport()->update(visualRect(model()->index(row, columnCount() - 1)));
    return true;
}

bool CMyListCtrl::SetItemText(int row, int column, const std::string& text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return false;
    Cell(row, column)->setText(QString::fromStdString(text));
    return true;
}

int CMyListCtrl::GetColumnWidth(int column) const
{
    return column >= 0 && column < columnCount() ? columnWidth(column) : 0;
}

int CMyListCtrl::GetStringWidth(const std::string& text) const
{
    return QFontMetrics(font()).horizontalAdvance(QString::fromStdString(text));
}

bool CMyListCtrl::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= columnCount())
        return false;
    // A negative width becomes 0.
    setColumnWidth(column, std::max(0, width));
    return true;
}

bool CMyListCtrl::DeleteAllItems()
{
    // Rows go, but the columns and their alignments stay.
    setRowCount(0);
    return true;
}

int CMyListCtrl::InsertItem(int row, const std::string& text)
{
    if (row < 0)
        return -1;
    // An index past the end appends, as in the platform's list views.
    const int at = std::min(row, rowCount());
    insertRow(at);
    QTableWidgetItem* first = Cell(at, 0);
    first->setText(QString::fromStdString(text));
    // A new row starts with colour 0 until SetItemData is called.
    first->setData(kColorRole, 0u);
    return at;
}

COLORREF CMyListCtrl::GetGrayTextColor() const
{
    return m_clrGrayText;
}

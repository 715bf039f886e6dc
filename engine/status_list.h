#pragma once
// The list operations that the engine and the Check write the main window's
// rows with. The window implements them on its list control; tests record
// them. A call from a worker thread returns once the list has done it.

#include <cstdint>
#include <string>

// A colour as the list keeps it with a row: red in the low byte, then green,
// then blue.
using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) | (static_cast<COLORREF>(blue) << 16);
}

inline constexpr COLORREF COLOR_STEP = RGB(0, 0, 0);        // a running step
inline constexpr COLORREF COLOR_SUCCESS = RGB(0, 0, 255);   // success, "Waiting for the upgrade"
inline constexpr COLORREF COLOR_FAILURE = RGB(255, 0, 0);   // failure, "Version does not match"

// The list's columns, left to right.
enum ListColumn : int {
    COLUMN_TYPE = 0,
    COLUMN_CURRENT_VERSION = 1,
    COLUMN_UPGRADE_VERSION = 2,
    COLUMN_PERCENT = 3,
    COLUMN_STATUS = 4,
};

class IStatusList {
public:
    virtual ~IStatusList() = default;

    // Sets the colour kept with the row (the colour of its Status text) and
    // nothing else. False for a row that does not exist.
    virtual bool SetItemData(int row, COLORREF color) = 0;
    // Sets one cell's text (UTF-8). False for a row that does not exist.
    virtual bool SetItemText(int row, int column, const std::string& text) = 0;
    // The column's width in pixels.
    virtual int GetColumnWidth(int column) = 0;
    // The width in pixels of the text in the list's font.
    virtual int GetStringWidth(const std::string& text) = 0;
    virtual bool SetColumnWidth(int column, int width) = 0;
    // Removes every row.
    virtual bool DeleteAllItems() = 0;
    // Inserts a row at `row` with `text` in the first column and colour 0
    // (black); the row's index, or -1.
    virtual int InsertItem(int row, const std::string& text) = 0;
    // The system's colour for grey (disabled) text, as the list paints it.
    virtual COLORREF GetGrayTextColor() = 0;
};

#pragma once
// The one seam between the core and the window: every interface through which
// the engine, the router client and the Check reach the user, declared here
// and nowhere else. The core calls them from its worker threads; the window
// implements them with adapters (app/gui_thread_adapters.h) that carry each
// call over to its own thread and return when it is done there. Tests record
// them instead. Plain C++ only: the core never sees a widget.

#include <cstdint>
#include <string>

// ---- The status list ------------------------------------------------------------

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

// The list operations that the engine and the Check write the main window's
// rows with. A call returns once the list has done it.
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

// ---- Notes to the main window ---------------------------------------------------

// The window's private message number, kept for the log and the tests.
inline constexpr uint32_t WM_UPGRADE_NOTIFY = 0x8000 + 500;

// The notes that worker threads post to the main window: the end of an
// upgrade run, the outcome of a Check, and the loop test's starts.
enum UpgradeNotifyCode : uint32_t {
    NOTIFY_UPGRADE_DONE = 0,     // an upgrade run ended, success or failure
    NOTIFY_DISABLE_BUTTONS = 1,
    NOTIFY_START_CHECK = 2,      // loop test
    NOTIFY_START_UPGRADE = 3,    // loop test
    NOTIFY_CHECK_FAILED = 4,
    NOTIFY_CHECK_PASSED = 5,
};

class IUpgradeNotifier {
public:
    virtual ~IUpgradeNotifier() = default;
    // Queues `code` for the window's thread; returns at once, from any thread.
    virtual void PostUpgradeNotify(uint32_t code) = 0;
};

// ---- Message boxes --------------------------------------------------------------

// The boxes that library code shows (the router command client's set-up
// failures): a modal box with an OK button.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows text with an OK button and returns when the user has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
};

// ---- What the Check needs of the main window besides its list -------------------

class ICheckWindow {
public:
    virtual ~ICheckWindow() = default;
    // A modal box titled "Warning" with the exclamation icon, an OK button and
    // string `id`, owned by the window; returns when the user closed it.
    virtual int ShowWarning(uint32_t id) = 0;
    // Lays the window out again and sizes the columns to the new texts.
    virtual void AdjustLayout() = 0;
};

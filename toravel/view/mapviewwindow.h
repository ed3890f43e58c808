// CMapViewWindow: what the map view's behaviour needs of the window that shows it. A window (Qt,
// Win32, or a test's fake) implements it and forwards its events to CMapViewDlg.
#pragma once

#include "view/headtable.h"
#include "view/lanepicture.h"
#include "window/window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace toravel {

class CMapViewWindow : public CWindow {
public:
    // All operations but PostToWindowThread are called on the window's own thread, as CWindow's
    // are.

    // The lines the status area under the picture shows, whatever its text: the map and range,
    // ddrescue's line, a warning, the colours' legend and the last action's notice.
    static constexpr int kStatusLines = 5;

    virtual void SetCaption(const std::string& strText) = 0;
    // The status area under the picture: up to kStatusLines lines, each shortened to the
    // window's width where it is longer, the whole text then shown on hover.
    virtual void SetStatusText(const std::string& strText) = 0;
    // While a map is read the progress bar (SetProgressPos: 0 to 100) and 取消 are shown;
    // otherwise hidden.
    virtual void SetReading(bool bReading) = 0;
    // The per-head table; the window keeps the user's sort order.
    virtual void ShowTable(const view::HeadTable& table) = 0;
    // The lanes of the range shown, one column per pixel, for the window to scale to its width.
    virtual void ShowPicture(const view::LaneImage& lanes) = 0;
    // The whole map's lanes, with the range shown marked from column nMarkFrom to nMarkTo
    // (inclusive).
    virtual void ShowOverview(const view::LaneImage& lanes, unsigned nMarkFrom,
                              unsigned nMarkTo) = 0;
    // ddrescue's current position: a mark at picture column nColumn and overview column
    // nOverviewColumn (-1: none there).
    virtual void ShowPosition(int nColumn, int nOverviewColumn) = 0;
    // While on, OnFollowTimer every few seconds.
    virtual void SetFollowTimer(bool bOn) = 0;
    // Whether 返回 (and Backspace) has a range to go back to.
    virtual void SetBackEnabled(bool bEnabled) = 0;
    // The system's modal file-save chooser with one filter entry, opening on strInitialPath. It
    // asks the user before it names an existing file. The full path chosen, or nothing.
    virtual std::optional<std::string> ChooseSaveFile(const std::string& strTitle,
                                                      const FileFilter& filter,
                                                      const std::string& strInitialPath) = 0;
    // The heads of the table's selected rows: bit h for head h (15: no head).
    virtual std::uint16_t SelectedHeads() const = 0;
    // The heads of the table's rows from the top, in the order the user sorted them; empty:
    // the order ShowTable gave.
    virtual std::vector<unsigned> TableOrder() const { return {}; }
    // Closes the window.
    virtual void EndDialog() = 0;
    // Queues fn to run on the window's thread and returns at once, from any thread; fn runs while
    // the window serves its events (also within ServeUntil). A call still queued when the window
    // goes is dropped.
    virtual void PostToWindowThread(std::function<void()> fn) = 0;
};

} // namespace toravel

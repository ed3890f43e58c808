// The Win32 map view's per-head table: a list view in the view's row order (a click on a column
// sorts by it, the totals row last), each column as wide as its contents, its rows chosen marked
// also without the focus, and the heads of those rows.
#include "widetext.h"
#include "win32mapviewwnd.h"

#include <commctrl.h>
#include <cstdint>

namespace toravel {

void CWin32MapViewWnd::ShowTable(const view::HeadTable& table) {
    // The heads chosen, read before the rows they are read from are replaced.
    const std::uint16_t nSelected = SelectedHeads();
    m_Table = table;
    FillTable(nSelected);
}

void CWin32MapViewWnd::FillTable(std::uint16_t nSelected) {
    const HWND hTable = Item(kIdTable);
    const HWND hHeader = ListView_GetHeader(hTable);
    if (Header_GetItemCount(hHeader) != static_cast<int>(m_Table.header.size())) {
        while (ListView_DeleteColumn(hTable, 0)) {
        }
        for (std::size_t c = 0; c < m_Table.header.size(); ++c) {
            std::wstring strTitle = Widen(m_Table.header[c]);
            LVCOLUMNW column = {};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            column.fmt = c == view::kColCodes || c == view::kColHead ? LVCFMT_LEFT : LVCFMT_RIGHT;
            column.cx = c == view::kColCodes ? 160 : 100;
            column.pszText = strTitle.data();
            ListView_InsertColumn(hTable, static_cast<int>(c), &column);
        }
    }
    // The rows in the order the last click on a column asked for, the totals row last.
    const std::vector<std::size_t> order = view::SortedRows(m_Table, m_nSortColumn, m_bSortDown);
    ::SendMessageW(hTable, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(hTable);
    m_RowOrder = order;
    const auto addRow = [&](const std::vector<view::TableCell>& row, int nItem) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::wstring strText = Widen(row[c].strText);
            LVITEMW item = {};
            item.mask = LVIF_TEXT;
            item.iItem = nItem;
            item.iSubItem = static_cast<int>(c);
            item.pszText = strText.data();
            if (c == 0) {
                ListView_InsertItem(hTable, &item);
            } else {
                ListView_SetItem(hTable, &item);
            }
        }
    };
    for (std::size_t r = 0; r < order.size(); ++r) {
        addRow(m_Table.rows[order[r]], static_cast<int>(r));
    }
    if (!m_Table.totals.empty()) {
        addRow(m_Table.totals, static_cast<int>(order.size()));
    }
    // The heads chosen stay chosen, wherever their rows move.
    for (std::size_t r = 0; r < order.size(); ++r) {
        if ((nSelected >> m_Table.rowHeads[order[r]] & 1u) != 0) {
            ListView_SetItemState(hTable, static_cast<int>(r), LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    // Each column as wide as its widest cell or its title: wider all together than the list, the
    // list needs the height of a scrollbar more.
    const int nColumns = static_cast<int>(m_Table.header.size());
    int nColumnsWidth = 0;
    for (int c = 0; c < nColumns; ++c) {
        // The last one would fill the list: counted by its widest cell.
        ListView_SetColumnWidth(hTable, c,
                                c + 1 == nColumns ? LVSCW_AUTOSIZE : LVSCW_AUTOSIZE_USEHEADER);
        nColumnsWidth += ListView_GetColumnWidth(hTable, c);
    }
    int nNeed = 0;
    RECT rcItem;
    RECT rcHeader;
    RECT rcList;
    if (ListView_GetItemRect(hTable, 0, &rcItem, LVIR_BOUNDS) &&
        ::GetWindowRect(ListView_GetHeader(hTable), &rcHeader) &&
        ::GetWindowRect(hTable, &rcList)) {
        nNeed = static_cast<int>(rcHeader.bottom - rcHeader.top) +
                ListView_GetItemCount(hTable) * static_cast<int>(rcItem.bottom - rcItem.top) +
                2 * ::GetSystemMetrics(SM_CYEDGE);
        if (nColumnsWidth > rcList.right - rcList.left - 2 * ::GetSystemMetrics(SM_CXEDGE)) {
            nNeed += ::GetSystemMetrics(SM_CYHSCROLL);
        }
    }
    if (nNeed != m_nTableNeed) {
        m_nTableNeed = nNeed;
        Layout();
    }
    // Again once the list has its height, so that the last column ends at the list's edge.
    for (int c = 0; c < nColumns; ++c) {
        ListView_SetColumnWidth(hTable, c, LVSCW_AUTOSIZE_USEHEADER);
    }
    ::SendMessageW(hTable, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(hTable, nullptr, TRUE);
}

LRESULT CWin32MapViewWnd::OnTableCustomDraw(NMLVCUSTOMDRAW& draw) const {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
        return CDRF_NOTIFYITEMDRAW;
    }
    if (draw.nmcd.dwDrawStage != CDDS_ITEMPREPAINT) {
        return CDRF_DODEFAULT;
    }
    // The rows chosen keep the colours of a selection while another control has the focus, where
    // the list would draw them faintly.
    const HWND hTable = Item(kIdTable);
    const auto nItem = static_cast<int>(draw.nmcd.dwItemSpec);
    if (::GetFocus() != hTable && ListView_GetItemState(hTable, nItem, LVIS_SELECTED) != 0) {
        draw.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED);
        draw.clrText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
        draw.clrTextBk = ::GetSysColor(COLOR_HIGHLIGHT);
        return CDRF_NEWFONT;
    }
    return CDRF_DODEFAULT;
}

std::uint16_t CWin32MapViewWnd::SelectedHeads() const {
    std::uint16_t nHeads = 0;
    const HWND hTable = Item(kIdTable);
    for (int i = ListView_GetNextItem(hTable, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(hTable, i, LVNI_SELECTED)) {
        if (static_cast<std::size_t>(i) < m_RowOrder.size()) {
            nHeads |= static_cast<std::uint16_t>(
                1u << m_Table.rowHeads[m_RowOrder[static_cast<std::size_t>(i)]]);
        }
    }
    return nHeads;
}

std::vector<unsigned> CWin32MapViewWnd::TableOrder() const {
    std::vector<unsigned> heads;
    for (std::size_t r : m_RowOrder) {
        if (r < m_Table.rowHeads.size()) {
            heads.push_back(m_Table.rowHeads[r]);
        }
    }
    return heads;
}

} // namespace toravel

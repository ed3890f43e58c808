// CHeadTableWidget: the map view's per-head table in Qt. Sorted by a click on a column's title
// (again: the other way), the totals row always last; each column as wide as its widest cell or
// title, rows as high as a line of text, the selection highlighted also without the focus.
#pragma once

#include "view/headtable.h"

#include <QTableWidget>

namespace toravel {

class CHeadTableWidget : public QTableWidget {
public:
    explicit CHeadTableWidget(QWidget* pParent);

    // Shows table, its rows in the order chosen last. The totals row cannot be selected.
    void SetTable(const view::HeadTable& table);
    // The height that shows the titles and every row without a scrollbar.
    int NeededHeight() const;
    // The width that shows column nColumn's title and every cell whole.
    int NeededWidth(int nColumn) const;

private:
    void Fill();

    view::HeadTable m_Table;
    int m_nSortColumn = -1;
    bool m_bSortDown = false;
};

} // namespace toravel

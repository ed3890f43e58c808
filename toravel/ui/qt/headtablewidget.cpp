/*
 * Shows a head table as read-only rows that a click on a column's title sorts. SetTable and the
 * click both end in Fill, which rebuilds the cells from m_Table in the order view::SortedRows
 * gives. Each cell carries its sort key in Qt::UserRole and, outside the totals row, its head's
 * number in Qt::UserRole + 1, by which Fill finds the selected heads again after the rebuild.
 */
#include "headtablewidget.h"

#include "qttext.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace toravel {

namespace {

// A table cell that sorts by its number, not its text.
class CSortItem : public QTableWidgetItem {
public:
    CSortItem(const QString& strText, double fKey) : QTableWidgetItem(strText) {
        setData(Qt::UserRole, fKey);
        setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant key = other.data(Qt::UserRole);
        if (!key.isValid() || column() == view::kColCodes) {
            return QTableWidgetItem::operator<(other);
        }
        return data(Qt::UserRole).toDouble() < key.toDouble();
    }
};

} // namespace

CHeadTableWidget::CHeadTableWidget(QWidget* pParent) : QTableWidget(pParent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 shows no arrow until the first click.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // The rows chosen stay marked as they are while another control has the focus.
    QPalette palette = this->palette();
    for (const QPalette::ColorRole nRole : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, nRole, palette.color(QPalette::Active, nRole));
    }
    setPalette(palette);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int nColumn) {
        // Must run before m_nSortColumn changes, since it compares with the column clicked last.
        // Clicks on columns 2, 2, 2 and 5 sort up, down, up and up.
        m_bSortDown = nColumn == m_nSortColumn && !m_bSortDown;
        m_nSortColumn = nColumn;
        horizontalHeader()->setSortIndicator(nColumn, m_bSortDown ? Qt::DescendingOrder
                                                                  : Qt::AscendingOrder);
        Fill();
    });
}

void CHeadTableWidget::SetTable(const view::HeadTable& table) {
    m_Table = table;
    Fill();
}

void CHeadTableWidget::Fill() {
    const std::vector<std::size_t> order = view::SortedRows(m_Table, m_nSortColumn, m_bSortDown);
    // The heads chosen stay chosen, wherever their rows move.
    std::uint16_t nSelected = 0;
    // One bit for each head, so the mask holds heads 0 to 15. The cells of one row set the same
    // bit; heads 0 and 3 give 1 + 8 = 9. This must come before clearContents, which deletes the
    // items.
    for (const QTableWidgetItem* pItem : selectedItems()) {
        if (pItem->data(Qt::UserRole + 1).isValid()) {
            nSelected |= static_cast<std::uint16_t>(1u << pItem->data(Qt::UserRole + 1).toUInt());
        }
    }
    // Listeners to the selection signals hear this clearing and then the rows selected again
    // below.
    clearSelection();
    clearContents();
    setColumnCount(static_cast<int>(m_Table.header.size()));
    QStringList header;
    for (const std::string& strTitle : m_Table.header) {
        header << ToQString(strTitle);
    }
    setHorizontalHeaderLabels(header);
    setRowCount(static_cast<int>(order.size() + (m_Table.totals.empty() ? 0 : 1)));
    const auto addRow = [&](const std::vector<view::TableCell>& row, int r,
                            std::optional<unsigned> nHead) {
        for (int c = 0; c < static_cast<int>(row.size()); ++c) {
            const view::TableCell& cell = row[static_cast<std::size_t>(c)];
            auto* pItem = new CSortItem(ToQString(cell.strText), cell.fKey);
            pItem->setTextAlignment(c == view::kColCodes ? Qt::AlignLeft | Qt::AlignVCenter
                                                         : Qt::AlignRight | Qt::AlignVCenter);
            if (nHead) {
                pItem->setData(Qt::UserRole + 1, *nHead);
            } else {
                // The totals row: not selectable, and with no head stored, so the mask above
                // passes over it.
                pItem->setFlags(Qt::ItemIsEnabled);
            }
            setItem(r, c, pItem);
        }
    };
    for (std::size_t r = 0; r < order.size(); ++r) {
        addRow(m_Table.rows[order[r]], static_cast<int>(r), m_Table.rowHeads[order[r]]);
    }
    if (!m_Table.totals.empty()) {
        addRow(m_Table.totals, static_cast<int>(order.size()), std::nullopt);
    }
    for (std::size_t r = 0; r < order.size(); ++r) {
        // Shifts first, then masks: with a mask of 9, head 3 gives 1 and is selected, head 1 gives
        // 4 & 1 = 0. Heads missing from a new table drop out of the selection.
        if ((nSelected >> m_Table.rowHeads[order[r]] & 1u) != 0) {
            selectionModel()->select(model()->index(static_cast<int>(r), 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    resizeColumnsToContents();
}

int CHeadTableWidget::NeededHeight() const {
    // The vertical header, though hidden, still adds up the row heights, the totals row included.
    // A horizontal scrollbar would need room beyond this.
    return horizontalHeader()->sizeHint().height() + verticalHeader()->length() + 2 * frameWidth();
}

int CHeadTableWidget::NeededWidth(int nColumn) const {
    return std::max(sizeHintForColumn(nColumn), horizontalHeader()->sectionSizeHint(nColumn));
}

} // namespace toravel

/*
 * Lays widgets out in rows that wrap at group starts. Two parallel lists, the items and a flag for
 * each that tells whether it starts a group, must change together. The first item's flag is always
 * true, since Arrange reaches the other items through their group's start. Arrange both measures
 * for heightForWidth and places for setGeometry, so the two agree on the rows.
 */
#include "flowlayout.h"

#include <QWidget>
#include <algorithm>

namespace toravel {

CFlowLayout::CFlowLayout(QWidget* pParent) : QLayout(pParent) {
    setContentsMargins(0, 0, 0, 0);
}

CFlowLayout::~CFlowLayout() {
    // takeAt gives up ownership, so each item is deleted here; a QWidgetItem does not delete its
    // widget.
    while (QLayoutItem* pItem = takeAt(0)) {
        delete pItem;
    }
}

void CFlowLayout::AddWidget(QWidget* w, bool bNewGroup) {
    addChildWidget(w);
    m_Items.append(new QWidgetItem(w));
    m_GroupStarts.append(bNewGroup || m_GroupStarts.isEmpty());
    invalidate();
}

void CFlowLayout::addItem(QLayoutItem* pItem) {
    m_Items.append(pItem);
    m_GroupStarts.append(m_GroupStarts.isEmpty());
}

int CFlowLayout::count() const {
    return static_cast<int>(m_Items.size());
}

QLayoutItem* CFlowLayout::itemAt(int nIndex) const {
    return nIndex >= 0 && nIndex < m_Items.size() ? m_Items.at(nIndex) : nullptr;
}

QLayoutItem* CFlowLayout::takeAt(int nIndex) {
    if (nIndex < 0 || nIndex >= m_Items.size()) {
        return nullptr;
    }
    m_GroupStarts.removeAt(nIndex);
    // When the very first item goes, the next may lack a flag; without this, Arrange would skip
    // it.
    if (nIndex < m_GroupStarts.size() && nIndex == 0) {
        m_GroupStarts[0] = true;
    }
    return m_Items.takeAt(nIndex);
}

Qt::Orientations CFlowLayout::expandingDirections() const {
    return {};
}

bool CFlowLayout::hasHeightForWidth() const {
    return true;
}

int CFlowLayout::heightForWidth(int nWidth) const {
    return Arrange(QRect(0, 0, nWidth, 0), false);
}

QSize CFlowLayout::minimumSize() const {
    // The widest group, on a row of its own.
    int nWidest = 0;
    int nGroup = 0;
    // Qt reports -1 where the style has no single spacing; that counts as 0.
    const int nSpacing = std::max(spacing(), 0);
    for (int i = 0; i < m_Items.size(); ++i) {
        const int nItem = m_Items[i]->minimumSize().width();
        // Items of 30, 40 and 50 with starts at the first and third and a spacing of 6 make groups
        // of 76 and 50.
        nGroup = m_GroupStarts[i] ? nItem : nGroup + nSpacing + nItem;
        nWidest = std::max(nWidest, nGroup);
    }
    const QMargins margins = contentsMargins();
    return {nWidest + margins.left() + margins.right(), heightForWidth(nWidest)};
}

QSize CFlowLayout::sizeHint() const {
    int nWidth = 0;
    int nHeight = 0;
    const int nSpacing = std::max(spacing(), 0);
    for (const QLayoutItem* pItem : m_Items) {
        nWidth += (nWidth == 0 ? 0 : nSpacing) + pItem->sizeHint().width();
        nHeight = std::max(nHeight, pItem->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {nWidth + margins.left() + margins.right(), nHeight + margins.top() + margins.bottom()};
}

void CFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int CFlowLayout::Arrange(const QRect& rect, bool bPlace) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int nSpacing = std::max(spacing(), 0);
    int x = area.x();
    int y = area.y();
    int nRowHeight = 0;
    for (int i = 0; i < m_Items.size(); ++i) {
        if (!m_GroupStarts[i]) {
            continue;
        }
        // The group's width: it goes to a new row when it does not fit beside the row's last.
        int nEnd = i + 1;
        while (nEnd < m_Items.size() && !m_GroupStarts[nEnd]) {
            ++nEnd;
        }
        int nGroupWidth = 0;
        for (int j = i; j < nEnd; ++j) {
            nGroupWidth += (j == i ? 0 : nSpacing) + m_Items[j]->sizeHint().width();
        }
        // QRect::right() is the last pixel inside, hence the + 1. On a row from 0 to 100 with a
        // spacing of 6, a group of 45 after x = 50 would end at 101 and moves down; one of 44
        // stays. A group already at the row's start does not move, however wide.
        if (x > area.x() && x + nSpacing + nGroupWidth > area.right() + 1) {
            x = area.x();
            y += nRowHeight + nSpacing;
            nRowHeight = 0;
        } else if (x > area.x()) {
            x += nSpacing;
        }
        for (int j = i; j < nEnd; ++j) {
            const QSize size = m_Items[j]->sizeHint();
            if (x > area.x() && j > i && x + size.width() > area.right() + 1) {
                x = area.x(); // a group wider than the whole row breaks within
                y += nRowHeight + nSpacing;
                nRowHeight = 0;
            }
            if (bPlace) {
                m_Items[j]->setGeometry(QRect(QPoint(x, y), size));
            }
            x += size.width() + (j + 1 < nEnd ? nSpacing : 0);
            nRowHeight = std::max(nRowHeight, size.height());
        }
    }
    // y already includes the top margin, so just the bottom one is added.
    return y + nRowHeight - rect.y() + contentsMargins().bottom();
}

} // namespace toravel

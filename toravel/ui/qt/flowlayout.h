// CFlowLayout: widgets side by side in their order, on as many rows as the width calls for; the
// widgets of a group (a run of items) stay on one row where that row can hold them. Its minimum
// width is its widest group, so a window with it can be made as narrow as its other parts let it.
#pragma once

#include <QLayout>
#include <QList>

namespace toravel {

class CFlowLayout : public QLayout {
public:
    explicit CFlowLayout(QWidget* pParent = nullptr);
    ~CFlowLayout() override;

    // Adds w at the end; bNewGroup starts a group with it.
    void AddWidget(QWidget* w, bool bNewGroup = false);

    void addItem(QLayoutItem* pItem) override;
    int count() const override;
    QLayoutItem* itemAt(int nIndex) const override;
    QLayoutItem* takeAt(int nIndex) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int nWidth) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in rect (placing them only with bPlace); the height used.
    int Arrange(const QRect& rect, bool bPlace) const;

    QList<QLayoutItem*> m_Items;
    QList<bool> m_GroupStarts;
};

} // namespace toravel

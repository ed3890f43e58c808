// CLaneWidget: the lanes of the map view on Qt Widgets, one column per pixel right of the lane
// labels, scaled to the widget's height. As the picture it reports its width in columns, drags,
// wheel turns and the pointer's column and lane; as the overview strip it marks the range shown.
#pragma once

#include "view/lanepicture.h"

#include <QImage>
#include <QWidget>
#include <optional>

namespace toravel {

class CLaneWidget : public QWidget {
    Q_OBJECT
public:
    // The width of the lane labels at the left.
    static constexpr int kLabelWidth = 56;

    explicit CLaneWidget(bool bOverview, QWidget* pParent = nullptr);

    void SetLanes(const view::LaneImage& lanes);
    void SetMark(unsigned nFrom, unsigned nTo);
    // ddrescue's position: a line at column nColumn (-1: none).
    void SetPosition(int nColumn);
    int Position() const { return m_nPosition; }
    // The plot columns at the widget's width.
    unsigned Columns() const;
    const QImage& Image() const { return m_Image; }
    // The column and lane under a point of the widget; nothing outside the lanes.
    std::optional<std::pair<unsigned, unsigned>> ColumnAndLane(QPoint point) const;

signals:
    void columnsChanged(unsigned nColumns);
    void columnsDragged(unsigned x0, unsigned x1);
    void wheelTurned(unsigned x, int nSteps);
    void hovered(unsigned x, unsigned nLane, QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;

private:
    unsigned ColumnAt(int x) const;

    bool m_bOverview;
    QImage m_Image;
    std::vector<unsigned> m_LaneHeads;
    unsigned m_nMarkFrom = 0;
    unsigned m_nMarkTo = 0;
    int m_nPosition = -1;
    std::optional<int> m_nDragFrom; // the x where a drag began
    int m_nDragTo = 0;
    int m_nWheelAngle = 0; // the wheel's turn not yet a whole step
};

} // namespace toravel

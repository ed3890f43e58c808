// CLaneWidget: the lanes of the map view on Qt Widgets, one column per pixel right of the lane
// labels, scaled to the widget's height. As the picture it reports its width in columns, drags,
// wheel turns and the pointer's column and lane, and draws the lanes' LBA axis under them; as the
// overview strip it marks the range shown and reports presses and drags. Either, once clicked,
// reports the keys that move along the disk, as it does the horizontal wheel (or Shift+wheel).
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
    // The height of the LBA axis under the picture's lanes.
    static constexpr int kAxisHeight = 18;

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
    // Along the disk: nSteps arrow steps or wheel steps (< 0 towards LBA 0), nPages pages, the
    // map's start or end (bEnd).
    void panned(int nSteps);
    void pagesPanned(int nPages);
    void endPressed(bool bEnd);
    // The overview strip pressed at column x, and dragged on to column x.
    void overviewPressed(unsigned x);
    void overviewDragged(unsigned x);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    unsigned ColumnAt(int x) const;
    // The height the lanes take, above the axis.
    int LanesHeight() const;
    void PaintAxis(QPainter& painter);

    bool m_bOverview;
    QImage m_Image;
    std::vector<unsigned> m_LaneHeads;
    unsigned m_nMarkFrom = 0;
    unsigned m_nMarkTo = 0;
    int m_nPosition = -1;
    std::optional<int> m_nDragFrom; // the x where a drag began
    int m_nDragTo = 0;
    int m_nWheelAngle = 0; // the wheel's turn not yet a whole step
    int m_nPanAngle = 0;   // the same along the disk
    std::vector<insight::AxisTick> m_Axis;
    bool m_bOverviewHeld = false;
};

} // namespace toravel

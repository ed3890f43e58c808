/*
 * Draws a picture of lanes with labels, an axis and marks, and turns mouse, wheel and key input
 * into signals. SetLanes brings the image, which is stretched over the plot right of the labels;
 * ColumnAt turns a pixel back into one of the image's columns. m_bOverview makes the widget either
 * an overview, which frames a range and reports presses and drags on it, or a main view, which
 * reports its width and the columns dragged over. The range shown is not changed here: the signals
 * report the input, and new state comes in through the setters.
 */
#include "lanewidget.h"

#include "insight/mappicture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace toravel {

namespace {

QString LaneLabel(unsigned nHead) {
    return QString::fromStdString(view::HeadName(nHead));
}

} // namespace

CLaneWidget::CLaneWidget(bool bOverview, QWidget* pParent)
    : QWidget(pParent), m_bOverview(bOverview) {
    // With tracking on, moves arrive without a button held, which hovered needs.
    setMouseTracking(!bOverview);
    setMinimumWidth(kLabelWidth + 64);
    setFocusPolicy(Qt::ClickFocus);
    if (bOverview) {
        setFixedHeight(48);
    } else {
        setMinimumHeight(static_cast<int>(insight::kLanePitch) + kAxisHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
}

void CLaneWidget::SetLanes(const view::LaneImage& lanes) {
    // QImage wraps the buffer without owning it, so copy() lets the picture outlive lanes. The row
    // length is passed because Qt otherwise expects rows padded to 4 bytes: 5 columns take 15
    // bytes here, not 16.
    m_Image =
        QImage(lanes.rgb.data(), static_cast<int>(lanes.nWidth), static_cast<int>(lanes.nHeight),
               static_cast<int>(lanes.nWidth) * 3, QImage::Format_RGB888)
            .copy();
    m_LaneHeads = lanes.laneHeads;
    m_Axis = lanes.axis;
    update();
}

void CLaneWidget::SetMark(unsigned nFrom, unsigned nTo) {
    // Columns of the image, both ends within the range.
    m_nMarkFrom = nFrom;
    m_nMarkTo = nTo;
    update();
}

void CLaneWidget::SetPosition(int nColumn) {
    m_nPosition = nColumn;
    update();
}

unsigned CLaneWidget::Columns() const {
    return static_cast<unsigned>(std::max(1, width() - kLabelWidth));
}

unsigned CLaneWidget::ColumnAt(int x) const {
    // After a resize the old image is stretched until a new one comes, so its own width counts. On
    // a plot of 500 pixels with 250 columns, 101 pixels right of the labels is column 101 * 250 /
    // 500 = 50; points outside give the first or last column.
    const int nColumns = m_Image.isNull() ? static_cast<int>(Columns()) : m_Image.width();
    const int nPlot = std::max(1, width() - kLabelWidth);
    return static_cast<unsigned>(
        std::clamp((x - kLabelWidth) * nColumns / nPlot, 0, std::max(0, nColumns - 1)));
}

std::optional<std::pair<unsigned, unsigned>> CLaneWidget::ColumnAndLane(QPoint point) const {
    if (m_Image.isNull() || m_LaneHeads.empty() || point.x() < kLabelWidth || point.y() < 0 ||
        point.y() >= LanesHeight()) {
        return std::nullopt;
    }
    const int yImage = point.y() * m_Image.height() / std::max(1, LanesHeight());
    const auto nLane = static_cast<unsigned>(yImage / static_cast<int>(insight::kLanePitch));
    // The lane returned is an index into m_LaneHeads, not a head's number. With a pitch of 10 rows
    // and lanes 8 high, row 23 is in lane 2 and row 29 in the gap below it, which gives nothing.
    if (nLane >= m_LaneHeads.size() ||
        yImage % static_cast<int>(insight::kLanePitch) >= static_cast<int>(insight::kLaneHeight)) {
        return std::nullopt;
    }
    return std::pair{ColumnAt(point.x()), nLane};
}

void CLaneWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_Image.isNull()) {
        return;
    }
    const QRect plot(kLabelWidth, 0, width() - kLabelWidth, LanesHeight());
    painter.drawImage(plot, m_Image);
    // The lane labels, each beside the middle of its lane.
    const double fScale = static_cast<double>(LanesHeight()) / std::max(1, m_Image.height());
    painter.setPen(Qt::black);
    for (std::size_t i = 0; i < m_LaneHeads.size() && !m_bOverview; ++i) {
        const int y0 = static_cast<int>(static_cast<double>(i * insight::kLanePitch) * fScale);
        const int nLane = static_cast<int>(insight::kLaneHeight * fScale);
        painter.drawText(QRect(2, y0, kLabelWidth - 4, nLane), Qt::AlignRight | Qt::AlignVCenter,
                         LaneLabel(m_LaneHeads[i]));
    }
    // A column's left edge in widget pixels, the reverse of ColumnAt up to rounding.
    const auto columnX = [&](unsigned x) {
        return kLabelWidth +
               static_cast<int>(static_cast<long long>(x) * plot.width() / m_Image.width());
    };
    PaintAxis(painter);
    if (m_nPosition >= 0) {
        // ddrescue's position: a dashed black line.
        const int x = columnX(static_cast<unsigned>(m_nPosition));
        painter.setPen(QPen(Qt::black, 2, Qt::DashLine));
        painter.drawLine(x, 0, x, height());
    }
    if (m_bOverview) {
        // The range shown, framed.
        const int x0 = columnX(m_nMarkFrom);
        // nMarkTo + 1 gives the right edge of the last column. Columns 10 to 11 of 800 on a
        // 400-pixel plot run from 5 to 6, so the frame is widened to 2 pixels.
        const int x1 = std::max(x0 + 2, columnX(m_nMarkTo + 1));
        painter.setPen(QPen(Qt::red, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(x0, 1, x1 - x0, height() - 2));
    } else if (m_nDragFrom) {
        // Pixels, not columns; put in order because a drag may go to the left.
        const int x0 = std::min(*m_nDragFrom, m_nDragTo);
        const int x1 = std::max(*m_nDragFrom, m_nDragTo);
        painter.fillRect(QRect(x0, 0, x1 - x0 + 1, height()), QColor(0, 120, 215, 70));
    }
}

int CLaneWidget::LanesHeight() const {
    return std::max(1, height() - (m_Axis.empty() ? 0 : kAxisHeight));
}

void CLaneWidget::PaintAxis(QPainter& painter) {
    if (m_Axis.empty() || m_Image.isNull()) {
        return;
    }
    // A line under the lanes, a tick at each tick's column with its LBA centred under it (kept
    // within the plot), "LBA" in the labels' margin.
    const int yAxis = LanesHeight();
    const int nPlot = width() - kLabelWidth;
    painter.setPen(Qt::black);
    painter.drawLine(kLabelWidth, yAxis, width() - 1, yAxis);
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(QRect(2, yAxis, kLabelWidth - 4, kAxisHeight),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("LBA"));
    for (const insight::AxisTick& tick : m_Axis) {
        // The middle of the tick's column, counted in half columns: column 1 of 4 on 400 pixels
        // gives 3 * 400 / 8 = 150.
        const int x =
            kLabelWidth + static_cast<int>((static_cast<long long>(tick.nColumn) * 2 + 1) * nPlot /
                                           (2LL * m_Image.width()));
        painter.drawLine(x, yAxis, x, yAxis + 3);
        const QString strLabel = QString::fromStdString(tick.strLabel);
        const int nText = metrics.horizontalAdvance(strLabel);
        // std::clamp needs an upper bound not below the lower one; the inner std::max keeps that
        // for a label wider than the plot.
        const int xText =
            std::clamp(x - nText / 2, kLabelWidth, std::max(kLabelWidth, width() - nText));
        painter.drawText(QRect(xText, yAxis + 3, nText, kAxisHeight - 3),
                         Qt::AlignLeft | Qt::AlignVCenter, strLabel);
    }
}

void CLaneWidget::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    if (!m_bOverview) {
        emit columnsChanged(Columns());
    }
}

void CLaneWidget::mousePressEvent(QMouseEvent* pEvent) {
    if (m_bOverview && pEvent->button() == Qt::LeftButton && !m_Image.isNull() &&
        pEvent->position().x() >= kLabelWidth) {
        m_bOverviewHeld = true;
        emit overviewPressed(ColumnAt(static_cast<int>(pEvent->position().x())));
        return;
    }
    if (!m_bOverview && pEvent->button() == Qt::LeftButton &&
        pEvent->position().x() >= kLabelWidth) {
        m_nDragFrom = static_cast<int>(pEvent->position().x());
        m_nDragTo = *m_nDragFrom;
        update();
    }
}

void CLaneWidget::mouseMoveEvent(QMouseEvent* pEvent) {
    const QPoint point = pEvent->position().toPoint();
    if (m_bOverviewHeld) {
        // Beyond the plot's edges ColumnAt clamps, so the drag goes on reporting the first or last
        // column.
        emit overviewDragged(ColumnAt(point.x()));
        return;
    }
    if (m_nDragFrom) {
        m_nDragTo = std::max(kLabelWidth, point.x());
        update();
    }
    if (const auto place = ColumnAndLane(point)) {
        emit hovered(place->first, place->second, pEvent->globalPosition().toPoint());
    }
}

void CLaneWidget::mouseReleaseEvent(QMouseEvent* pEvent) {
    if (pEvent->button() == Qt::LeftButton) {
        m_bOverviewHeld = false;
    }
    if (!m_nDragFrom || pEvent->button() != Qt::LeftButton) {
        return;
    }
    const int x0 = *m_nDragFrom;
    const int x1 = std::max(kLabelWidth, static_cast<int>(pEvent->position().x()));
    // Ended before the signal goes out, so a repaint caused by a slot draws no band.
    m_nDragFrom.reset();
    update();
    // A click without a drag zooms nothing.
    if (std::abs(x1 - x0) >= 2) {
        // The drag's start comes first, so a drag to the left gives the larger column first.
        emit columnsDragged(ColumnAt(x0), ColumnAt(x1));
    }
}

void CLaneWidget::wheelEvent(QWheelEvent* pEvent) {
    // The horizontal wheel, or Shift with the wheel, moves along the disk: turned to the left (or
    // up) towards LBA 0.
    const QPoint delta = pEvent->angleDelta();
    if (delta.x() != 0 || (pEvent->modifiers() & Qt::ShiftModifier) != 0) {
        m_nPanAngle += delta.x() != 0 ? delta.x() : delta.y();
        // 120 units make one notch. Finer devices send less at a time, so the rest is kept: three
        // turns of 50 give one step and leave 30. Division truncates towards zero, so -150 gives
        // -1 and leaves -30.
        const int nSteps = m_nPanAngle / 120;
        m_nPanAngle %= 120;
        if (nSteps != 0) {
            emit panned(-nSteps);
        }
        pEvent->accept();
        return;
    }
    if (m_bOverview) {
        return;
    }
    // Counted apart from m_nPanAngle, so a part turn of one never adds to the other.
    m_nWheelAngle += pEvent->angleDelta().y();
    const int nSteps = m_nWheelAngle / 120;
    m_nWheelAngle %= 120;
    if (nSteps != 0) {
        emit wheelTurned(ColumnAt(static_cast<int>(pEvent->position().x())), nSteps);
    }
    pEvent->accept();
}

void CLaneWidget::keyPressEvent(QKeyEvent* pEvent) {
    switch (pEvent->key()) {
    case Qt::Key_Left:
        emit panned(-1);
        break;
    case Qt::Key_Right:
        emit panned(1);
        break;
    case Qt::Key_PageUp:
        emit pagesPanned(-1);
        break;
    case Qt::Key_PageDown:
        emit pagesPanned(1);
        break;
    case Qt::Key_Home:
        emit endPressed(false);
        break;
    case Qt::Key_End:
        emit endPressed(true);
        break;
    default:
        // The base class ignores keys it does not use, which passes them on to the parent widget.
        QWidget::keyPressEvent(pEvent);
        return;
    }
    pEvent->accept();
}

} // namespace toravel

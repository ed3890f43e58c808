/*
 * Cuts its text to a fixed number of lines and to its own width, and paints the result itself in
 * place of QLabel. Painting and tooltip both go through ShownLines, so the tooltip is set just
 * when the painted lines differ from the whole text. As that depends on the width, it is worked
 * out again after each new text and each resize.
 */
#include "statuslabel.h"

#include <QPainter>
#include <QResizeEvent>

namespace toravel {

CStatusLabel::CStatusLabel(int nLines, QWidget* pParent) : QLabel(pParent), m_nLines(nLines) {
    // Its width is the layout's to give; its height that of its lines.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

void CStatusLabel::SetStatus(const QString& strText) {
    setText(strText);
    UpdateToolTip();
    update();
}

QStringList CStatusLabel::ShownLines() const {
    const QFontMetrics fm(font());
    const int nWidth = contentsRect().width();
    QStringList shown;
    for (const QString& strLine : text().split(QLatin1Char('\n')).mid(0, m_nLines)) {
        shown << fm.elidedText(strLine, Qt::ElideMiddle, nWidth);
    }
    return shown;
}

QSize CStatusLabel::sizeHint() const {
    return minimumSizeHint();
}

// The width is that of the margins alone, so long text asks for no room: 2 lines at a spacing of
// 16 without margins give 0 x 32.
QSize CStatusLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(),
            m_nLines * fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void CStatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect rc = contentsRect();
    const int nSpacing = fontMetrics().lineSpacing();
    int y = rc.top();
    for (const QString& strLine : ShownLines()) {
        painter.drawText(QRect(rc.left(), y, rc.width(), nSpacing),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, strLine);
        y += nSpacing;
    }
}

void CStatusLabel::resizeEvent(QResizeEvent* pEvent) {
    QLabel::resizeEvent(pEvent);
    UpdateToolTip();
}

void CStatusLabel::UpdateToolTip() {
    const bool bWhole = ShownLines().join(QLatin1Char('\n')) == text();
    setToolTip(bWhole ? QString() : text());
}

} // namespace toravel

// CStatusLabel: a status area of a fixed number of lines that never widens its window. Each line
// of its text longer than the label is shortened in the middle (where a path has its folders);
// the whole text is then its tooltip. text() is the whole text.
#pragma once

#include <QLabel>

namespace toravel {

class CStatusLabel : public QLabel {
    Q_OBJECT
public:
    CStatusLabel(int nLines, QWidget* pParent);

    // Shows strText, as many of its lines as the label has.
    void SetStatus(const QString& strText);
    // The lines as they are painted at the label's width.
    QStringList ShownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void UpdateToolTip();

    int m_nLines;
};

} // namespace toravel

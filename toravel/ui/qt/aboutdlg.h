// CAboutDlg: the About box on Qt Widgets.
#pragma once

#include <QDialog>

namespace Ui {
class CAboutDlg;
} // namespace Ui

namespace toravel {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
    ~CAboutDlg() override;

private:
    Ui::CAboutDlg* m_pUi;
};

} // namespace toravel

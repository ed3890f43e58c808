/*
 * Builds the dialog from its generated form, then puts in the icon and version.
 */
#include "aboutdlg.h"

#include "ui_aboutdlg.h"
#include "version.h"

namespace toravel {

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent), m_pUi(new Ui::CAboutDlg) {
    m_pUi->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    m_pUi->iconLabel->setPixmap(windowIcon().pixmap(32, 32));
    m_pUi->versionLabel->setText(QString::fromUtf8("Toravel，" TORAVEL_VERSION_SHORT " 版"));
}

CAboutDlg::~CAboutDlg() {
    // Frees the form's pointers; the widgets are children of the dialog.
    delete m_pUi;
}

} // namespace toravel

/*
 * Translates between Qt's drag, menu and message box objects and the plain types the windows'
 * behaviour works with. No state is kept between calls. Menus and boxes live on the stack and run
 * their own event loop until closed, while the menu entries belong to their owner and outlive each
 * menu that shows them.
 */
#include "windowscaffold.h"

#include "convert/convertjob.h"
#include "qttext.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace toravel {

std::optional<std::string> ChosenPath(const std::optional<QString>& strChosen) {
    if (!strChosen) {
        return std::nullopt;
    }
    return strChosen->toStdString();
}

void AcceptFileDrag(QDragEnterEvent* pEvent) {
    if (pEvent->mimeData()->hasUrls()) {
        pEvent->acceptProposedAction();
    }
}

std::vector<std::string> DroppedFiles(QDropEvent* pEvent) {
    std::vector<std::string> files;
    for (const QUrl& url : pEvent->mimeData()->urls()) {
        // A dragged web link has no local path and is skipped, so the result may be empty.
        if (url.isLocalFile()) {
            files.push_back(url.toLocalFile().toStdString());
        }
    }
    pEvent->acceptProposedAction();
    return files;
}

QAction* NewMenuEntry(QObject* pOwner, const std::string& strText, std::function<void()> fn) {
    auto* pAction = new QAction(ToQString(strText), pOwner);
    // With pOwner as its context the connection ends when the owner is destroyed, so fn may
    // capture the owner.
    QObject::connect(pAction, &QAction::triggered, pOwner, std::move(fn));
    return pAction;
}

void ShowContextMenu(QWidget* pParent, const QPoint& globalPos,
                     std::initializer_list<QAction*> entries) {
    if (std::all_of(entries.begin(), entries.end(), [](QAction* p) { return p == nullptr; })) {
        return;
    }
    QMenu menu(pParent);
    for (QAction* pAction : entries) {
        if (pAction != nullptr) {
            menu.addSeparator();
            menu.addAction(pAction);
        }
    }
    menu.exec(globalPos);
}

void RunMessageBox(QWidget* pParent, const std::string& strText, std::uint32_t nType,
                   const std::function<void(QMessageBox&)>& fnOpened) {
    QMessageBox box(nType == kMbIconInformation ? QMessageBox::Information : QMessageBox::Warning,
                    QCoreApplication::applicationName(), ToQString(strText), QMessageBox::Ok,
                    pParent);
    if (fnOpened) {
        // The box is gone when this function returns; a caller that keeps its address must drop it
        // by then.
        fnOpened(box);
    }
    box.exec();
}

} // namespace toravel

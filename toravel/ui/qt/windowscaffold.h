// What both Qt windows do alike around their behaviour: files dropped on them, the context menu
// that stands in for the system menu's entries, the message box, and the file chooser's answer.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QMessageBox;
class QObject;
class QPoint;
class QWidget;

namespace toravel {

// Asks for one file to open: the chooser's title, a filter such as "Name (*.ext)", the folder to
// open in (empty: Qt's choice) and whether the file must exist. Returns the full path, or nothing
// when the user cancelled.
using QtFileChooser = std::function<std::optional<QString>(
    QWidget* pParent, const QString& strTitle, const QString& strFilter, const QString& strDir,
    bool bMustExist)>;

// A chooser's answer as the behaviour takes it: a UTF-8 path, or nothing.
std::optional<std::string> ChosenPath(const std::optional<QString>& strChosen);

// Takes a drag that carries URLs; the drop then says which of them are files.
void AcceptFileDrag(QDragEnterEvent* pEvent);
// The local files of a drop, as UTF-8 paths; the drop is accepted.
std::vector<std::string> DroppedFiles(QDropEvent* pEvent);

// An entry of the window's context menu, owned by pOwner, that calls fn when chosen.
QAction* NewMenuEntry(QObject* pOwner, const std::string& strText, std::function<void()> fn);
// The context menu at globalPos with the entries given (null ones left out), each after a
// separator; nothing shows when all are null.
void ShowContextMenu(QWidget* pParent, const QPoint& globalPos,
                     std::initializer_list<QAction*> entries);

// Shows strText modally over pParent in a box with the application's name and one OK button: an
// information box for the kMbIconInformation type, else a warning. fnOpened is called with the
// box before it runs (and may change it).
void RunMessageBox(QWidget* pParent, const std::string& strText, std::uint32_t nType,
                   const std::function<void(QMessageBox&)>& fnOpened = {});

} // namespace toravel

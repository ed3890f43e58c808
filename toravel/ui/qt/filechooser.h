// The file chooser of the Qt window's Browse buttons: Qt's own (non-native) file dialog, the same
// on every desktop, in Chinese throughout and with its detail columns wide enough for what they
// show.
#pragma once

#include "window/window.h"

#include <QString>
#include <optional>

class QWidget;

namespace toravel {

// Asks for one file to open: the chooser's title, a filter such as "Name (*.ext)", the folder to
// open in (empty: Qt's choice) and whether the file must exist (else a new name in an existing
// folder will do). Returns the full path, or nothing when the user cancelled.
std::optional<QString> ChooseFileWithQt(QWidget* pParent, const QString& strTitle,
                                        const QString& strFilter, const QString& strDir,
                                        bool bMustExist);

// The filter as Qt's chooser wants it: "name (patterns)".
QString ChooserFilter(const FileFilter& filter);

} // namespace toravel

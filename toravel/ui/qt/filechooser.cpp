#include "filechooser.h"

#include "qttext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>

namespace toravel {

namespace {

// The file dialog's model as the program's locale (Chinese) shows it. Qt's file system model
// writes sizes and dates in the system's locale, which is often English on a technician's
// machine, and names a folder's type with a word that Qt 6's Chinese catalogue only has under the
// file dialog's own context.
class CChineseFileModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int nRole) const override {
        QVariant value = QIdentityProxyModel::data(index, nRole);
        const auto* pFiles = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (nRole != Qt::DisplayRole || pFiles == nullptr || value.toString().isEmpty()) {
            return value; // nothing shown yet stays so
        }
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            return pFiles->isDir(source) ? value
                                         : QLocale().formattedDataSize(pFiles->size(source));
        case 2: // a word Qt left in English (Folder, Drive, Shortcut, Unknown) in Qt's Chinese;
                // a type already in Chinese (from the MIME database) is not found and stays
            return QCoreApplication::translate("QFileDialog",
                                               value.toString().toUtf8().constData());
        case 3:
            return QLocale().toString(pFiles->lastModified(source), QLocale::ShortFormat);
        default:
            return value;
        }
    }
};

} // namespace

std::optional<QString> ChooseFileWithQt(QWidget* pParent, const QString& strTitle,
                                        const QString& strFilter, const QString& strDir,
                                        bool bMustExist) {
    QFileDialog dialog(pParent, strTitle, strDir, strFilter);
    dialog.setFileMode(bMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt's widget-based dialog, not the desktop's: the same everywhere, and Chinese throughout.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new CChineseFileModel(&dialog));
    // The size, type and date columns as wide as what they show.
    if (auto* pView = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        for (int nColumn : {1, 2, 3}) {
            pView->header()->setSectionResizeMode(nColumn, QHeaderView::ResizeToContents);
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

QString ChooserFilter(const FileFilter& filter) {
    return QStringLiteral("%1 (%2)").arg(ToQString(filter.strName), ToQString(filter.strPattern));
}

} // namespace toravel

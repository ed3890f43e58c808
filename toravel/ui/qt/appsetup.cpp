#include "appsetup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

// The icons live in a static library, whose resources are not registered by themselves.
static void InitToravelResources() {
    Q_INIT_RESOURCE(toravel);
}

namespace toravel {

bool PrepareApplication(QApplication& app, QTranslator& translator) {
    InitToravelResources();
    QApplication::setOrganizationName(QString::fromUtf8(kSettingsKey));
    // No settings file is read or written. Qt's file dialog keeps its history, last folder,
    // sidebar and column widths through QSettings when it closes, always in the native format
    // (a default format set for the process does not reach it); every settings path of this
    // process points under /dev/null, where no file can be created, so those writes fail
    // without a trace and the chooser starts from what this run of the program knows.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
        }
    }

    QIcon icon;
    for (int nSize : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/toravel/toravel-%1.png").arg(nSize), QSize(nSize, nSize));
    }
    QApplication::setWindowIcon(icon);

    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const bool bLoaded =
        translator.load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        translator.load(QStringLiteral("qtbase_zh_CN"),
                        QApplication::applicationDirPath() + QStringLiteral("/translations"));
    if (bLoaded) {
        app.installTranslator(&translator);
    }
    return bLoaded;
}

} // namespace toravel

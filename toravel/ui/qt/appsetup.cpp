#include "appsetup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// The icons live in a static library, whose resources are not registered by themselves.
static void InitToravelResources() {
    Q_INIT_RESOURCE(toravel);
}

namespace toravel {

bool PrepareApplication(QApplication& app, QTranslator& translator) {
    InitToravelResources();
    QApplication::setOrganizationName(QString::fromUtf8(kSettingsKey));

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

// What the application sets up before its first window: the settings key (and no settings files),
// the Chinese texts of Qt's own dialogs and buttons, and the application icon.
#pragma once

class QApplication;
class QTranslator;

namespace toravel {

// The organisation name under which Qt keeps settings (the program stores none itself).
inline constexpr const char* kSettingsKey = "应用程序向导生成的本地应用程序";

// Prepares app, before any QSettings object exists; the translator must live as long as the
// application shows windows. False when Qt's Chinese translation could not be found (the program
// then runs with Qt's English buttons).
bool PrepareApplication(QApplication& app, QTranslator& translator);

} // namespace toravel

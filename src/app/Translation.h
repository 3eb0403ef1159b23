#pragma once

#include <QString>

class QCoreApplication;

// Qt's own texts (dialog buttons, the file dialog, context menus) in Russian,
// as the window is, whatever the system's language. False when the
// translation is not in `folder`; the program then goes on with Qt's English.
bool installQtTranslation(QCoreApplication &app, const QString &folder);
// The same from the folder where Qt keeps its translations; a missing
// translation is told on standard error, with the package that ships it.
bool installQtTranslation(QCoreApplication &app);

// The file that holds Qt's Russian texts and the Debian package that ships it.
inline const QString QtTranslationFile = QStringLiteral("qtbase_ru.qm");
inline const QString QtTranslationPackage = QStringLiteral("qt6-translations-l10n");

/*
 * Loads Qt's Russian translation into a translator owned by the application and installs it. The
 * one-argument form looks in Qt's own translations folder and reports a miss on standard error.
 */
#include "app/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>

bool installQtTranslation(QCoreApplication &app, const QString &folder)
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(QtTranslationFile, folder)) {
        // A translator that failed to load is freed at once rather than left as a child of app.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

bool installQtTranslation(QCoreApplication &app)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (installQtTranslation(app, folder))
        return true;
    std::fprintf(stderr, "dizevu: %s is missing from %s (package %s); Qt's dialogs stay in English\n",
                 qPrintable(QtTranslationFile), qPrintable(folder), qPrintable(QtTranslationPackage));
    return false;
}

#include "app/AppIcon.h"
#include "app/FontWarmUp.h"
#include "app/TerminationSignals.h"
#include "app/Translation.h"
#include "ui/QtDesktop.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    FontWarmUp fonts;
    QApplication app(argc, argv);
    fonts.applicationStarted();
    installQtTranslation(app);
    QApplication::setWindowIcon(appIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("dizevu"));

    QtDesktop desktop;
    fonts.wait();
    // The window's font is the application's too: uic builds the two sheets
    // without a parent, and born with another font they would be re-fonted,
    // every label refitted, when they join the window, a good part of the
    // start-up. Message boxes look alike with it.
    QApplication::setFont(TdiZevu::designedFont());
    TdiZevu diZevu(desktop);
    desktop.setParent(&diZevu);
    // Asked to end from outside (kill, a logout, Ctrl+C in a terminal): as if
    // the window were closed, so that a running tool is stopped cleanly and
    // the program ends once it has.
    const TerminationSignals ending([&diZevu](int) {
        diZevu.close();
        QCoreApplication::quit();
    });
    diZevu.show();
    // Qt has taken its own options (-platform, -style) out; the rest are the
    // files the program was opened with, taken once the window is up.
    const QStringList files = QApplication::arguments().mid(1);
    QTimer::singleShot(0, &diZevu, [&diZevu, files] { diZevu.OpenFiles(files); });
    return app.exec();
}

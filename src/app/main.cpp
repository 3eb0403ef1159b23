#include "app/Translation.h"
#include "ui/QtDesktop.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    installQtTranslation(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/dizevu.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("dizevu"));

    QtDesktop desktop;
    TdiZevu diZevu(desktop);
    desktop.setParent(&diZevu);
    diZevu.show();
    // Qt has taken its own options (-platform, -style) out; the rest are the
    // files the program was opened with, taken once the window is up.
    const QStringList files = QApplication::arguments().mid(1);
    QTimer::singleShot(0, &diZevu, [&diZevu, files] { diZevu.OpenFiles(files); });
    return app.exec();
}

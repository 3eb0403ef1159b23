#include "app/FontWarmUp.h"
#include "ui/QtDesktop.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    FontWarmUp fonts;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/dizevu.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("dizevu"));

    QtDesktop desktop;
    fonts.wait();
    TdiZevu diZevu(desktop);
    desktop.setParent(&diZevu);
    diZevu.show();
    return app.exec();
}

#include "ui/QtDesktop.h"
#include "ui/diZevu.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    QtDesktop desktop;
    TdiZevu diZevu(desktop);
    desktop.setParent(&diZevu);
    diZevu.show();
    return app.exec();
}

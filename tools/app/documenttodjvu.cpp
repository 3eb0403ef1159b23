#include "encoder.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return morvex::runEncoder(app.arguments().mid(1));
}

#include "encoder.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // Images without a resolution get Qt's default one; pin it to 96 so that it
    // cannot be mistaken for a scanner's 100, 150 or 300.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QCoreApplication app(argc, argv);
    return morvex::runEncoder(app.arguments().mid(1));
}

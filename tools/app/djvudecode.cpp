/*
 * Runs the decoder on every argument after the program's own name.
 */
#include "decoder.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return morvex::runDecoder(app.arguments().mid(1));
}
